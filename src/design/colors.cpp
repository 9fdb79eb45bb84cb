/*
 * Resolves colour tokens to QColor values and measures contrast between colours. A token indexes a
 * table that gives its asset name, the name is looked up in a catalogue loaded from JSON on first
 * use, and the hex text found there is parsed on each call. Contrast is taken after translucent
 * colours have been flattened onto an opaque base.
 */
#include "design/colors.h"

#include "design/design_bundle.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <mutex>

namespace halvo {

namespace {

struct TokenName {
    const char* asset;
    const char* accessor;
};

// Indexed by the numeric value of ColorToken, so the rows must keep the enum's order. The
// assertion below compares only the counts and won't notice two swapped rows.
constexpr TokenName names[] = {
    {"TextPrimary", "textPrimary"},
    {"TextSecondary", "textSecondary"},
    {"TextTertiary", "textTertiary"},
    {"TextPrimaryInverse", "textPrimaryInverse"},
    {"BgPrimary", "bgPrimary"},
    {"BgSecondary", "bgSecondary"},
    {"BgTertiary", "bgTertiary"},
    {"BgQuaternary", "bgQuaternary"},
    {"BgGhost-1", "bgGhost1"},
    {"BgGhost-2", "bgGhost2"},
    {"BgPrimaryInverse", "bgPrimaryInverse"},
    {"BgQuaternaryInverse", "bgQuaternaryInverse"},
    {"BorderPrimary", "borderPrimary"},
    {"BorderSecondary", "borderSecondary"},
    {"BorderTertiary", "borderTertiary"},
    {"AccentPrimary", "accentPrimary"},
    {"AccentSecondary", "accentSecondary"},
    {"AccentTertiary", "accentTertiary"},
    {"AccentQuaternary", "accentQuaternary"},
};
static_assert(std::size(names) == allColorTokens.size());

// "#RRGGBB" or "#RRGGBBAA".
QColor parseHex(const QString& text)
{
    // QColor would read nine characters as #AARRGGBB, so alpha-last text is split by hand:
    // "#11223380" gives red 0x11, green 0x22, blue 0x33 and alpha 0x80.
    if (text.size() == 9 && text.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint rgba = text.mid(1).toUInt(&ok, 16);
        if (!ok) {
            return {};
        }
        return QColor(int((rgba >> 24) & 0xff), int((rgba >> 16) & 0xff), int((rgba >> 8) & 0xff), int(rgba & 0xff));
    }
    return QColor(text);
}

const QHash<QString, QString>& catalogue()
{
    static std::once_flag once;
    static QHash<QString, QString> values;
    // Runs once per process. If the file can't be opened the map stays empty, and every lookup
    // then gives an invalid colour.
    std::call_once(once, [] {
        QFile file(DesignBundle::resource(QStringLiteral("Colors.json")));
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        const QJsonObject colors = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("colors")).toObject();
        for (auto it = colors.begin(); it != colors.end(); ++it) {
            values.insert(it.key(), it.value().toString());
        }
    });
    return values;
}

double channel(double c)
{
    // Undoes the sRGB curve, as luminance is a sum of linear light: 0.5 becomes about 0.214.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Treats `bottom` as opaque and returns an opaque colour.
QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

QString Color::assetName(ColorToken token)
{
    return QString::fromLatin1(names[static_cast<int>(token)].asset);
}

QString Color::accessorName(ColorToken token)
{
    return QString::fromLatin1(names[static_cast<int>(token)].accessor);
}

QColor Color::named(const QString& assetName)
{
    const auto it = catalogue().constFind(assetName);
    return it == catalogue().constEnd() ? QColor() : parseHex(*it);
}

QColor Color::withOpacity(ColorToken token, double opacity)
{
    QColor c = of(token);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

double contrastRatio(const QColor& foreground, const QColor& background, const QColor& base)
{
    // The background has to be flattened first, because the foreground is blended over the result.
    const QColor back = over(background, base);
    const QColor front = over(foreground, back);
    const double l1 = luminance(front);
    const double l2 = luminance(back);
    // Black on white gives 1.05 / 0.05 = 21, and equal colours give 1; swapping the two luminances
    // changes nothing.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

} // namespace halvo
