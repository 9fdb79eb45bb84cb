/*
 * Holds symbol names, the icon font and the fallback glyph to one another. The first test goes
 * from the symbol map to the font, the second looks up single names, and the third goes from names
 * written in the sources back to the map. Together they mean that a name found in the sources
 * leads to a glyph the font can draw.
 */
#include "design/banner.h"
#include "design/design_bundle.h"
#include "design/symbols.h"

#include "shared/halvo_log.h"

#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace halvo;

TEST(Symbols, EveryMappedGlyphIsInTheIconFont)
{
    QFile file(DesignBundle::resource(QStringLiteral("MaterialIcons-Regular.ttf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // QRawFont reads these bytes alone and never falls back to an installed font, so a missing
    // glyph cannot be hidden by another face.
    const QRawFont font(file.readAll(), 24);
    ASSERT_TRUE(font.isValid());
    for (const auto& entry : Symbols::map()) {
        EXPECT_TRUE(font.supportsCharacter(QChar(entry.codepoint))) << entry.name;
    }
    EXPECT_TRUE(font.supportsCharacter(QChar(Symbols::placeholder)));
}

TEST(Symbols, UnknownNameLogsAndDrawsThePlaceholder)
{
    // The capture has to exist before the lookup, or the message would be logged unseen. The whole
    // list is compared, so a repeated message fails too.
    LogCapture capture;
    EXPECT_EQ(Symbols::glyph(QStringLiteral("no.such.symbol")), QString(QChar(Symbols::placeholder)));
    EXPECT_EQ(capture.messages(QStringLiteral("design")),
              QStringList{QStringLiteral("symbols: unknown symbol — no.such.symbol draws a placeholder")});
    EXPECT_EQ(Symbols::glyph(QStringLiteral("xmark")), QString(QChar(0xe5cd)));
}

TEST(Symbols, EverySymbolNamedInTheSourcesIsMapped)
{
    // Views name symbols through `systemImage` or `symbol` properties or `Design.symbol(...)`; C++
    // through `Symbols::glyph(...)` and the banner kinds.
    const QRegularExpression named(QStringLiteral(
        R"re((?:(?:systemImage|symbol)\s*:\s*|Design\.symbol\(\s*|glyph\(\s*QStringLiteral\(|systemImage\s*=\s*QStringLiteral\()"([^"]+)")re"));
    QStringList used;
    QDirIterator it(QStringLiteral(HALVO_SOURCE_DIR "/src"),
                    {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = named.globalMatch(text); m.hasNext();) {
            // Group 1 is the name without its quotes: `systemImage: "xmark"` gives xmark.
            used << m.next().captured(1);
        }
    }
    for (auto kind : {HalvoBanner::Kind::error, HalvoBanner::Kind::announcement, HalvoBanner::Kind::hint}) {
        used << HalvoBanner::defaultIcon(kind);
    }
    // The banner kinds add three entries, so passing needs at least three matches from the scan. A
    // wrong folder or pattern fails here instead of passing with almost nothing checked.
    EXPECT_GT(used.size(), 5);
    for (const QString& name : used) {
        EXPECT_TRUE(Symbols::codepoint(name).has_value()) << name.toStdString();
    }
}
