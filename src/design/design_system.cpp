#include "design/design_system.h"

#include "design/a11y_join.h"
#include "design/announcer.h"
#include "design/banner.h"
#include "design/button_metrics.h"
#include "design/colors.h"
#include "design/display_font.h"
#include "design/drag_tracker.h"
#include "design/haptics.h"
#include "design/hit_target.h"
#include "design/loader_phase.h"
#include "design/motion.h"
#include "design/scramble_text.h"
#include "design/shimmer_text.h"
#include "design/slide_to_confirm.h"
#include "design/symbols.h"
#include "design/tokens.h"
#include "design/typography_token.h"

#include <QDateTime>
#include <QUuid>
#include <QQmlEngine>
#include <QQmlPropertyMap>

#include <atomic>
#include <mutex>

namespace halvo {

namespace {

constexpr const char* uri = "Halvo.Design";
constexpr double referenceEpochSeconds = 978307200.0; // 2001-01-01 00:00:00 UTC

std::optional<double> frozenTime;

QVariantMap tokenMap(const TypographyToken& t)
{
    return {{QStringLiteral("size"), t.size},
            {QStringLiteral("weight"), int(t.weight)},
            {QStringLiteral("face"), int(t.face)},
            {QStringLiteral("tracking"), t.tracking}};
}

TypographyToken tokenFrom(const QVariant& v)
{
    const QVariantMap m = v.toMap();
    TypographyToken t;
    t.size = m.value(QStringLiteral("size")).toDouble();
    t.weight = QFont::Weight(m.value(QStringLiteral("weight"), int(QFont::Normal)).toInt());
    t.face = TypographyToken::Face(std::clamp(m.value(QStringLiteral("face")).toInt(), 0, 2));
    t.tracking = m.value(QStringLiteral("tracking")).toDouble();
    return t;
}

DisplayFont::LongestRun runFrom(const QVariantMap& m)
{
    return {m.value(QStringLiteral("text")).toString(), m.value(QStringLiteral("glyphs")).toDouble(),
            m.value(QStringLiteral("characters")).toInt()};
}

QQmlPropertyMap* makeColors()
{
    auto* map = new QQmlPropertyMap;
    for (ColorToken token : allColorTokens) {
        map->insert(Color::accessorName(token), Color::of(token));
    }
    map->insert(QStringLiteral("textPrimaryInverse_3"), Color::textPrimaryInverse_3());
    map->insert(QStringLiteral("accentPrimary_2"), Color::accentPrimary_2());
    map->insert(QStringLiteral("textPrimaryOpacity0_06"), Color::textPrimaryOpacity0_06());
    map->insert(QStringLiteral("textPrimaryOpacity0"), Color::textPrimaryOpacity0());
    map->insert(QStringLiteral("textPrimaryInverseOpacity0"), Color::textPrimaryInverseOpacity0());
    map->insert(QStringLiteral("accentPrimaryOpacity0_2"), Color::accentPrimaryOpacity0_2());
    map->insert(QStringLiteral("accentPrimaryOpacity0"), Color::accentPrimaryOpacity0());
    map->insert(QStringLiteral("accentSecondaryOpacity0_2"), Color::accentSecondaryOpacity0_2());
    map->insert(QStringLiteral("accentSecondaryOpacity0"), Color::accentSecondaryOpacity0());
    map->insert(QStringLiteral("accentTertiaryOpacity0_12"), Color::accentTertiaryOpacity0_12());
    map->insert(QStringLiteral("accentTertiaryOpacity0"), Color::accentTertiaryOpacity0());
    map->insert(QStringLiteral("bgPrimaryOpacity0_88"), Color::bgPrimaryOpacity0_88());
    map->freeze();
    return map;
}

QQmlPropertyMap* makeTokens()
{
    auto* map = new QQmlPropertyMap;
#define HALVO_INSERT_TOKEN(name, value) map->insert(QStringLiteral(#name), double(value));
    HALVO_SPACING_TOKENS(HALVO_INSERT_TOKEN)
    HALVO_RADIUS_TOKENS(HALVO_INSERT_TOKEN)
    HALVO_STROKE_TOKENS(HALVO_INSERT_TOKEN)
    HALVO_MAC_SETUP_TOKENS(HALVO_INSERT_TOKEN)
    HALVO_MAC_UI_TOKENS(HALVO_INSERT_TOKEN)
#undef HALVO_INSERT_TOKEN
#define HALVO_INSERT_INT_TOKEN(name, value) map->insert(QStringLiteral(#name), int(value));
    HALVO_MAC_UI_INT_TOKENS(HALVO_INSERT_INT_TOKEN)
#undef HALVO_INSERT_INT_TOKEN
    map->freeze();
    return map;
}

QQmlPropertyMap* makeTypography()
{
    auto* map = new QQmlPropertyMap;
    for (const auto& [name, token] : TypographyToken::all()) {
        map->insert(name, tokenMap(token));
    }
    map->freeze();
    return map;
}

// A singleton made anew for each engine, which owns it.
template <typename Make>
void perEngine(const char* name, Make make)
{
    qmlRegisterSingletonType<QObject>(uri, 1, 0, name, [make](QQmlEngine*, QJSEngine*) -> QObject* { return make(); });
}

// A process-wide object shared by every engine; the engines never own it.
template <typename T>
void shared(const char* name, T& object)
{
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [&object](QQmlEngine*, QJSEngine*) -> T* {
        QJSEngine::setObjectOwnership(&object, QJSEngine::CppOwnership);
        return &object;
    });
}

void registerTypes()
{
    DisplayFont::isRegistered();
    perEngine("Colors", makeColors);
    perEngine("Tokens", makeTokens);
    perEngine("Typography", makeTypography);
    qmlRegisterSingletonType<DesignLogic>(uri, 1, 0, "Design",
                                          [](QQmlEngine*, QJSEngine*) -> DesignLogic* { return new DesignLogic; });
    shared("Haptics", Haptics::instance());
    shared("MotionPreference", MotionPreference::instance());
    shared("Announcer", Announcer::instance());
    qmlRegisterType<HalvoBannerCenter>(uri, 1, 0, "HalvoBannerCenter");
    qmlRegisterType<SlideToConfirmModel>(uri, 1, 0, "SlideToConfirmModel");
    qmlRegisterType<DragTracker>(uri, 1, 0, "DragTracker");
    qmlRegisterType<ShimmerText>(uri, 1, 0, "ShimmerText");
    qmlRegisterType<SensoryFeedbackItem>(uri, 1, 0, "SensoryFeedback");
}

} // namespace

void DesignSystem::install(QQmlEngine& engine)
{
    static std::once_flag once;
    std::call_once(once, registerTypes);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void DesignSystem::followDesktopSettings()
{
    MotionPreference::instance().followDesktop();
}

double DesignSystem::now()
{
    if (frozenTime) {
        return *frozenTime;
    }
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceEpochSeconds;
}

void DesignSystem::freezeTime(std::optional<double> seconds)
{
    frozenTime = seconds;
}

DesignLogic::DesignLogic(QObject* parent)
    : QObject(parent)
{
}

QString DesignLogic::systemFamily() const
{
    return DisplayFont::systemFamily();
}

QString DesignLogic::symbolFamily() const
{
    return Symbols::fontFamily();
}

bool DesignLogic::fontsRegistered() const
{
    return DisplayFont::isRegistered();
}

QFont DesignLogic::font(const QVariant& token, double scale) const
{
    return tokenFrom(token).font(scale);
}

bool DesignLogic::isDrawable(const QVariant& token, double scale) const
{
    return DisplayFont::isDrawable(tokenFrom(token).size * scale);
}

QString DesignLogic::symbol(const QString& name) const
{
    return Symbols::glyph(name);
}

QVariantMap DesignLogic::buttonMetrics(int style, int size, int state, bool hasSystemImage, bool loadingIcon) const
{
    const ButtonMetrics m = ButtonMetrics::of(HalvoButtonStyle(style), HalvoButtonSize(size), HalvoButtonState(state),
                                              hasSystemImage, loadingIcon);
    return {{QStringLiteral("verticalPadding"), m.verticalPadding},
            {QStringLiteral("cornerRadius"), m.cornerRadius},
            {QStringLiteral("leadingPadding"), m.leadingPadding},
            {QStringLiteral("trailingPadding"), m.trailingPadding},
            {QStringLiteral("foreground"), Color::of(m.foreground)},
            {QStringLiteral("surface"), Color::of(m.surface)},
            {QStringLiteral("spinnerOnly"), m.spinnerOnly},
            {QStringLiteral("iconSlot"), int(m.iconSlot)},
            {QStringLiteral("showsTitle"), m.showsTitle},
            {QStringLiteral("topLitBorder"), m.topLitBorder},
            {QStringLiteral("enabled"), m.enabled},
            {QStringLiteral("loadingValue"), m.loadingValue}};
}

QVariantMap DesignLogic::loaderPhase(double seconds) const
{
    const LoaderPhase p = LoaderPhase::at(seconds);
    return {{QStringLiteral("head"), p.head},
            {QStringLiteral("tail"), p.tail},
            {QStringLiteral("length"), p.length},
            {QStringLiteral("rotation"), p.rotation}};
}

double DesignLogic::loaderDrawingSide(double size) const
{
    return LoaderPhase::drawingSide(size);
}

double DesignLogic::now() const
{
    return DesignSystem::now();
}

QVariantMap DesignLogic::longestRun(const QString& text, const QVariant& token) const
{
    const TypographyToken t = tokenFrom(token);
    if (t.face == TypographyToken::Face::system) {
        return {};
    }
    const auto cut = t.face == TypographyToken::Face::display ? DisplayFont::Cut::display : DisplayFont::Cut::key;
    const auto run = DisplayFont::longestRun(text, cut, t.size);
    if (!run) {
        return {};
    }
    return {{QStringLiteral("text"), run->text},
            {QStringLiteral("glyphs"), run->glyphs},
            {QStringLiteral("characters"), run->characters}};
}

double DesignLogic::wordFitScale(const QVariant& lineWidth, const QVariantMap& run, double tracking) const
{
    // A width of 0 is a layout like any other (scale 0, hidden); only a missing one means "not yet".
    const bool laidOut = lineWidth.isValid() && !lineWidth.isNull();
    return DisplayFont::wordFitScale(laidOut ? std::optional(lineWidth.toDouble()) : std::nullopt, runFrom(run), tracking);
}

int DesignLogic::fittingCandidate(double offeredWidth, double naturalWidth, const QVariantMap& run, double tracking) const
{
    return DisplayFont::fittingCandidate(offeredWidth, naturalWidth, runFrom(run), tracking);
}

QRectF DesignLogic::hitTarget(double width, double height) const
{
    return HitTarget::area(QRectF(0, 0, width, height));
}

QVariantMap DesignLogic::spring(double response, double damping) const
{
    const SpringCurve c = SpringCurve::of(response, damping);
    return {{QStringLiteral("duration"), c.durationMs},
            {QStringLiteral("easing"), int(c.easing)},
            {QStringLiteral("overshoot"), c.overshoot}};
}

double DesignLogic::bannerDragOffset(double translationY) const
{
    return BannerDrag::offset(translationY);
}

bool DesignLogic::bannerDragDismisses(double translationY, double predictedEndY) const
{
    return BannerDrag::dismisses(translationY, predictedEndY);
}

double DesignLogic::predictedEnd(double translation, double velocity) const
{
    return predictedEndTranslation(translation, velocity);
}

namespace {
Scramble::Style styleOf(bool ipShaped, int lower, int upper)
{
    return ipShaped ? Scramble::Style::ipShaped() : Scramble::Style::word(lower, upper);
}
} // namespace

QVariantMap DesignLogic::scrambleShape(bool ipShaped, int lower, int upper) const
{
    const ScrambleShape shape = Scramble::makeShape(styleOf(ipShaped, lower, upper), Scramble::systemRandom());
    QVariantList lengths;
    for (int l : shape.groupLengths) {
        lengths << l;
    }
    return {{QStringLiteral("groupLengths"), lengths},
            {QStringLiteral("glyphs"), shape.glyphs},
            {QStringLiteral("separator"), shape.separator}};
}

QString DesignLogic::scrambleFrame(const QVariantMap& shape, double seconds) const
{
    ScrambleShape s;
    for (const QVariant& l : shape.value(QStringLiteral("groupLengths")).toList()) {
        s.groupLengths.push_back(l.toInt());
    }
    s.glyphs = shape.value(QStringLiteral("glyphs")).toString();
    s.separator = shape.value(QStringLiteral("separator")).toString();
    return Scramble::frame(s, Scramble::seedFor(seconds));
}

QString DesignLogic::scrambleStill(bool ipShaped, int lower, int upper) const
{
    return Scramble::stillPlaceholder(styleOf(ipShaped, lower, upper));
}

QString DesignLogic::scrambleIsolate(bool ipShaped, const QString& drawn) const
{
    return Scramble::isolate(styleOf(ipShaped, 0, 0), drawn);
}

QString DesignLogic::newId() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString DesignLogic::listJoin(const QStringList& items) const
{
    return a11yListJoin(items);
}

QString DesignLogic::titleAndBody(const QString& title, const QString& body) const
{
    return a11yTitleAndBody(title, body);
}

} // namespace halvo
