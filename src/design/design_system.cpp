/*
 * Connects QML to the C++ design code: module setup, a clock that can be frozen, and the object
 * whose methods views call. Those methods mostly forward, turning QML's numbers, variants and maps
 * into C++ types and the results back. Structured values travel through QML as maps: longestRun()
 * makes the one that wordFitScale() and fittingCandidate() read, and scrambleShape() the one that
 * scrambleFrame() reads, so the keys on both sides must stay the same. Reading a font family waits
 * for the first faces to be registered.
 */
#include "design/design_system.h"

#include "design/a11y_join.h"
#include "design/banner.h"
#include "design/button_metrics.h"
#include "design/display_font.h"
#include "design/hit_target.h"
#include "design/loader_phase.h"
#include "design/motion.h"
#include "design/scramble_text.h"
#include "design/shared_texts.h"
#include "design/symbols.h"
#include "design/typography_token.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QUuid>
#include <QQmlEngine>

void qml_register_types_Halvo_Design();

namespace halvo {

namespace {

constexpr double referenceEpochSeconds = 978307200.0; // 2001-01-01 00:00:00 UTC

// Empty means the real clock runs. There is no lock around it, so set and read it on one thread.
std::optional<double> frozenTime;

// Missing keys become empty text and zeros, so the empty map of longestRun() turns into a run of
// width 0, for which wordFitScale() answers 1.
DisplayFont::LongestRun runFrom(const QVariantMap& m)
{
    return {m.value(QStringLiteral("text")).toString(), m.value(QStringLiteral("glyphs")).toDouble(),
            m.value(QStringLiteral("characters")).toInt()};
}

} // namespace

void DesignSystem::install(QQmlEngine& engine)
{
    // Referenced here so that the linker keeps the module's registration with this library.
    static volatile auto registration = &qml_register_types_Halvo_Design;
    (void)registration;
    // Under this root the engine looks for `Halvo.Design` in the folder Halvo/Design of the
    // embedded resources.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void DesignSystem::prepareFonts()
{
    DisplayFont::registerInBackground();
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
    // Milliseconds since 1970 become seconds since 2001: 978307201500 ms gives 978307201.5 -
    // 978307200 = 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceEpochSeconds;
}

// A number holds now() at that moment, 0 included; an empty value returns it to the real clock.
void DesignSystem::freezeTime(std::optional<double> seconds)
{
    frozenTime = seconds;
}

DesignLogic::DesignLogic(QObject* parent) : QObject(parent)
{
    // rightToLeft() asks the application at every read and stores nothing, so passing the signal
    // on is enough to refresh bindings. The application object must exist before this one.
    connect(qGuiApp, &QGuiApplication::layoutDirectionChanged, this, &DesignLogic::rightToLeftChanged);
}

bool DesignLogic::rightToLeft() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft;
}

QString DesignLogic::cancelText() const
{
    return SharedTexts::cancel();
}

QString DesignLogic::backText() const
{
    return SharedTexts::back();
}

QString DesignLogic::copiedText() const
{
    return SharedTexts::copied();
}

QString DesignLogic::systemFamily() const
{
    // Blocks until the first faces are registered, also when the background run is still under
    // way. The property is constant, so QML gets no later signal to look the family up again. The
    // name is returned even if a face was missing.
    DisplayFont::firstFacesRegistered();
    return DisplayFont::systemFamily();
}

QString DesignLogic::symbolFamily() const
{
    DisplayFont::firstFacesRegistered();
    return Symbols::fontFamily();
}

bool DesignLogic::fontsRegistered() const
{
    // Reading this registers whatever is still outstanding, the monospaced face and the key cut
    // included, on the calling thread. It is true when both display cuts are there; a missing text
    // face is logged but does not make it false.
    return DisplayFont::isRegistered();
}

QFont DesignLogic::font(const TypographyToken& token, double scale) const
{
    return token.font(scale);
}

QFont DesignLogic::monospacedFont(const TypographyToken& token, double scale) const
{
    return token.monospacedFont(scale);
}

bool DesignLogic::isDrawable(const TypographyToken& token, double scale) const
{
    // The scaled size decides: a token of 16 at scale 0.05 asks for 0.8 pixels and is hidden, at
    // 0.0625 it asks for exactly 1 and is drawn.
    return DisplayFont::isDrawable(token.size * scale);
}

QString DesignLogic::symbol(const QString& name) const
{
    return Symbols::glyph(name);
}

ButtonMetrics DesignLogic::buttonMetrics(HalvoButtonStyleQml::Value style, HalvoButtonSizeQml::Value size,
                                         HalvoButtonStateQml::Value state, bool hasSystemImage, bool loadingIcon) const
{
    return ButtonMetrics::of(style, size, state, hasSystemImage, loadingIcon);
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

QVariantMap DesignLogic::longestRun(const QString& text, const TypographyToken& t) const
{
    // The system face has no display cut to measure with; the empty map leaves its text unscaled
    // in wordFitScale().
    if (t.face == TypographyToken::Face::system) {
        return {};
    }
    const auto cut = t.face == TypographyToken::Face::display ? DisplayFont::Cut::display : DisplayFont::Cut::key;
    // Measured at the token's own size, so the scale worked out from this run applies to that
    // size.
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
    // One pixel and the tracking come off the line before dividing: width 101, 10 characters,
    // tracking 2 and a run 200 wide give (101 - 1 - 20) / 200 = 0.4. The result stays between 0
    // and 1.
    return DisplayFont::wordFitScale(laidOut ? std::optional(lineWidth.toDouble()) : std::nullopt, runFrom(run), tracking);
}

int DesignLogic::fittingCandidate(double offeredWidth, double naturalWidth, const QVariantMap& run, double tracking) const
{
    // With 100 offered and 250 needed for one line, a word of 5 characters, 80 wide, with tracking
    // 1 takes 85 and gives candidate 2; at 98 wide it takes 103 and gives 3.
    return DisplayFont::fittingCandidate(offeredWidth, naturalWidth, runFrom(run), tracking);
}

QRectF DesignLogic::hitTarget(double width, double height) const
{
    return HitTarget::area(QRectF(0, 0, width, height));
}

SpringCurve DesignLogic::spring(double response, double damping) const
{
    return SpringCurve::of(response, damping);
}

double DesignLogic::bannerDragOffset(double translationY) const
{
    return BannerDrag::offset(translationY);
}

bool DesignLogic::bannerDragDismisses(double translationY, double predictedEndY) const
{
    return BannerDrag::dismisses(translationY, predictedEndY);
}

bool DesignLogic::insideRoundedRect(double x, double y, double width, double height, double topLeft, double topRight,
                                    double bottomRight, double bottomLeft) const
{
    return HitTarget::insideRoundedRect(x, y, width, height, topLeft, topRight, bottomRight, bottomLeft);
}

double DesignLogic::predictedEnd(double translation, double velocity) const
{
    return predictedEndTranslation(translation, velocity);
}

namespace {
// The range counts for words alone, so callers with an address may pass any numbers.
Scramble::Style styleOf(bool ipShaped, int lower, int upper)
{
    return ipShaped ? Scramble::Style::ipShaped() : Scramble::Style::word(lower, upper);
}
} // namespace

QVariantMap DesignLogic::scrambleShape(bool ipShaped, int lower, int upper) const
{
    // The shape is drawn at random, so a view should keep the map while its frames are to belong
    // together.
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
    // The seed comes from `seconds` and nothing is remembered between calls; the caller supplies
    // both the shape and the time.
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

double DesignLogic::scrambleTickIndex(double runStart, double seconds) const
{
    // Tick indexes cross QML as doubles, its number type. The two methods below cut them back to
    // whole numbers, so 7.9 would count as tick 7.
    return double(Scramble::tickIndex(runStart, seconds));
}

double DesignLogic::scrambleTickDate(double runStart, double index) const
{
    return Scramble::tickDate(runStart, std::int64_t(index));
}

int DesignLogic::scrambleMsUntilTick(double runStart, double index, double seconds) const
{
    return Scramble::msUntilTick(runStart, std::int64_t(index), seconds);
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
