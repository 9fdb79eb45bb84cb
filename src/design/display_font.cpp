#include "design/display_font.h"

#include "design/design_bundle.h"
#include "shared/halvo_log.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace halvo {

namespace {

// What the first screen draws with: the text face, the symbols and the display cut. The
// monospaced face and the key cut are registered when first asked for.
const QStringList firstTextFaces{
    QStringLiteral("Inter-Regular.otf"), QStringLiteral("Inter-Medium.otf"),          QStringLiteral("Inter-SemiBold.otf"),
    QStringLiteral("Inter-Bold.otf"),    QStringLiteral("MaterialIcons-Regular.ttf"),
};
const QString monospacedFace = QStringLiteral("DejaVuSansMono.ttf");

// Adds one font file of the bundle; a family the database already holds counts as added.
bool addFont(const QString& fileName, const QString& expectedFamily)
{
    if (!expectedFamily.isEmpty() && QFontDatabase::families().contains(expectedFamily)) {
        return true;
    }
    const QString path = DesignBundle::resource(fileName);
    if (!QFile::exists(path)) {
        return false;
    }
    return QFontDatabase::addApplicationFont(path) >= 0;
}

// Whole pixels, rounded down so that a fitted word never grows past its line.
int pixelSizeFor(double size)
{
    return std::max(1, int(std::floor(size + 1e-9)));
}

int countCharacters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

} // namespace

QString DisplayFont::rawValue(Cut cut)
{
    return cut == Cut::display ? QStringLiteral("HalvoDisplay-Medium") : QStringLiteral("HalvoDisplayKey-Medium");
}

std::optional<DisplayFont::Cut> DisplayFont::cutFromRawValue(const QString& raw)
{
    for (Cut cut : allCuts) {
        if (rawValue(cut) == raw) {
            return cut;
        }
    }
    return std::nullopt;
}

QString DisplayFont::family(Cut cut)
{
    return cut == Cut::display ? QStringLiteral("HalvoDisplay") : QStringLiteral("HalvoDisplayKey");
}

QStringList DisplayFont::featureSettings(Cut cut)
{
    if (cut == Cut::key) {
        return {QStringLiteral("case"), QStringLiteral("lnum"), QStringLiteral("tnum"), QStringLiteral("zero")};
    }
    return {QStringLiteral("zero")};
}

QString DisplayFont::systemFamily()
{
    return QStringLiteral("Inter");
}

QString DisplayFont::monospacedFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}

namespace {

void addTextFace(const QString& face)
{
    if (!addFont(face, {})) {
        HalvoLog::error(HalvoLog::category("design"), QStringLiteral("fonts: text face missing — %1").arg(face));
    }
}

bool addCut(DisplayFont::Cut cut)
{
    return addFont(DisplayFont::rawValue(cut) + QStringLiteral(".otf"), DisplayFont::family(cut));
}

} // namespace

bool DisplayFont::firstFacesRegistered()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        // The machine's fonts are read first: of two faces of one family and style, Qt draws with
        // the one registered last, and the bundle's must win (a machine's Material Icons is also a
        // WOFF2, which FreeType decompresses at every open, on the thread that draws).
        QFontDatabase::families();
        for (const QString& face : firstTextFaces) {
            addTextFace(face);
        }
        registered = addCut(DisplayFont::Cut::display);
    });
    return registered;
}

namespace {

void monospacedFaceRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] { addTextFace(monospacedFace); });
}

bool keyCutRegistered()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] { registered = DisplayFont::firstFacesRegistered() && addCut(DisplayFont::Cut::key); });
    return registered;
}

bool cutRegistered(DisplayFont::Cut cut)
{
    return cut == DisplayFont::Cut::display ? DisplayFont::firstFacesRegistered() : keyCutRegistered();
}

} // namespace

bool DisplayFont::isRegistered()
{
    monospacedFaceRegistered();
    return firstFacesRegistered() && keyCutRegistered();
}

void DisplayFont::registerInBackground()
{
    QThreadPool::globalInstance()->start([] { firstFacesRegistered(); });
}

bool DisplayFont::isDrawable(double size)
{
    return size >= minimumDrawableSize;
}

QFont DisplayFont::systemFont(double size, QFont::Weight weight)
{
    firstFacesRegistered();
    QFont f(systemFamily());
    f.setPixelSize(pixelSizeFor(size));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont DisplayFont::monospacedFont(double size, QFont::Weight weight)
{
    monospacedFaceRegistered();
    QFont f(monospacedFamily());
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(pixelSizeFor(size));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont DisplayFont::font(Cut cut, double size, QFont::Weight weight)
{
    if (!cutRegistered(cut)) {
        return systemFont(size, weight);
    }
    QFont f(family(cut));
    // Whole pixels, rounded down; a size below one pixel is clamped here and hidden by the view,
    // never drawn at the default size.
    f.setPixelSize(pixelSizeFor(size));
    f.setWeight(QFont::Medium);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

std::optional<DisplayFont::LongestRun> DisplayFont::longestRun(const QString& text, Cut cut, double size)
{
    if (!cutRegistered(cut)) {
        return std::nullopt;
    }
    QFont f = font(cut, size, QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const QFontMetricsF metrics(f);
    std::optional<LongestRun> best;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0) {
            end = text.size();
        }
        const QString piece = text.mid(start, end - start).trimmed();
        start = end;
        if (piece.isEmpty()) {
            continue;
        }
        const double width = metrics.horizontalAdvance(piece);
        if ((!best && width > 0) || (best && width > best->glyphs)) {
            best = LongestRun{piece, width, countCharacters(piece)};
        }
    }
    return best;
}

double DisplayFont::wordFitScale(std::optional<double> lineWidth, const LongestRun& run, double tracking)
{
    if (!lineWidth || run.glyphs <= 0) {
        return 1;
    }
    return std::min(1.0, std::max(0.0, *lineWidth - 1 - run.characters * tracking) / run.glyphs);
}

int DisplayFont::fittingCandidate(double offeredWidth, double naturalWidth, const LongestRun& run, double tracking)
{
    if (naturalWidth <= offeredWidth) {
        return 1;
    }
    const double widestWord = run.characters * tracking + run.glyphs;
    return widestWord <= offeredWidth ? 2 : 3;
}

} // namespace halvo
