// The licences: gathering the shipped components' texts at build time, their order and card
// positions, and loading a component's texts into paragraphs.
#include "features/settings/licences.h"
#include "support/file_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Builds a row in memory with one text per resource name. The second field of each text stays
// empty, as the tests using these rows write the files themselves or need none.
Licence row(const char* id, const char* name, std::vector<const char*> resources = {"a"})
{
    Licence l{QString::fromUtf8(id), QString::fromUtf8(name), std::nullopt, QStringLiteral("MIT"), {}};
    for (const char* r : resources)
        l.texts.push_back({QString::fromUtf8(r), QString()});
    return l;
}

// Reduces rows to their names, so an order can be compared as a plain list.
QStringList names(const std::vector<Licence>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out.push_back(r.name);
    return out;
}

// Each instance has its own temporary folder, deleted with it. Sources in a components list are
// absolute paths that the script looks up below root(), so a test must write them there before
// calling run().
struct Gathering {
    QTemporaryDir dir;
    QString root() const { return dir.filePath(QStringLiteral("root")); }
    QString out() const { return dir.filePath(QStringLiteral("out")); }

    // Runs the build's gathering over a components list; the exit code and its error output.
    std::pair<int, QString> run(const QByteArray& components)
    {
        writeFile(dir.filePath(QStringLiteral("components.json")), components);
        QProcess process;
        // The arguments go to Python as a list without a shell, so paths with spaces need no
        // quoting.
        process.start(QStringLiteral(HALVO_PYTHON),
                      {QStringLiteral(HALVO_GATHER_SCRIPT), dir.filePath(QStringLiteral("components.json")), out(),
                       QStringLiteral("--root"), root()});
        // Waits without a time limit; the exit code and the error output are complete only once
        // the process has ended.
        process.waitForFinished(-1);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }
};

} // namespace

TEST(LicencesGathering, CopiesTextsWithTheirDigestsAndBlankLines)
{
    Gathering g;
    // A Debian copyright file marks blank lines inside a field with " ."; CRLF ends are folded.
    writeFile(g.root() + QStringLiteral("/usr/share/doc/libfoo1/copyright"),
              "Files: *\r\nLicense: MIT\r\n Permission is granted.\r\n .\r\n THE SOFTWARE IS PROVIDED \"AS IS\".\r\n");
    writeFile(g.root() + QStringLiteral("/usr/share/common-licenses/GPL-3"), "GNU GENERAL PUBLIC LICENSE\n\nVersion 3\n");
    // The GPL text is named three times with the same resource and source, which is allowed; one
    // resource name with two sources of different content is an error, as the next test shows.
    const auto [code, error] = g.run(R"({"components": [
        {"id": "foo", "name": "Foo", "repository": "example.org/foo", "licence": "MIT",
         "texts": [{"resource": "foo", "source": "/usr/share/doc/libfoo1/copyright"},
                   {"resource": "gpl-3.0", "source": "/usr/share/common-licenses/GPL-3"}]},
        {"id": "bar", "name": "Bar", "licence": "GPL-3.0-or-later",
         "texts": [{"resource": "gpl-3.0", "source": "/usr/share/common-licenses/GPL-3"}]}],
      "gpl": {"resource": "gpl-3.0", "source": "/usr/share/common-licenses/GPL-3"}})");
    ASSERT_EQ(code, 0) << error.toStdString();

    const auto rows = Licences::parseCatalogue(readFile(g.out() + QStringLiteral("/catalogue.json")));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].repository, QStringLiteral("example.org/foo"));
    EXPECT_EQ(rows[1].repository, std::nullopt);
    EXPECT_EQ(rows[1].texts[0], rows[0].texts[1]) << "rows share one text";
    const QString folder = g.out() + QStringLiteral("/Licences");
    for (const Licence& licence : rows) {
        for (const LicenceText& text : licence.texts) {
            // The digest is taken over the copied file, after line ends are folded, so it would
            // not match the CRLF source.
            const QByteArray bytes = readFile(folder + u'/' + text.resource + QStringLiteral(".txt"));
            EXPECT_EQ(text.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        }
    }
    EXPECT_EQ(Licences::blocks(rows[0], folder),
              (QStringList{QStringLiteral("Files: *\nLicense: MIT\n Permission is granted."),
                           QStringLiteral(" THE SOFTWARE IS PROVIDED \"AS IS\"."), QStringLiteral("GNU GENERAL PUBLIC LICENSE"),
                           QStringLiteral("Version 3")}));
}

// Each list has one defect, and the run must then fail, name the cause and leave no catalogue
// behind.
TEST(LicencesGathering, StopsTheBuildOnABadSourceOrList)
{
    struct Case {
        const char* what;
        const char* components;
        // A part of the error output that has to appear, so that a run stopped for another reason
        // does not pass.
        const char* message;
    };
    const Case cases[] = {
        {"missing file", R"({"components": [{"id": "a", "name": "A", "licence": "MIT",
            "texts": [{"resource": "a", "source": "/nowhere"}]}], "gpl": {"resource": "g", "source": "/ok"}})",
         "/nowhere"},
        {"not UTF-8", R"({"components": [{"id": "a", "name": "A", "licence": "MIT",
            "texts": [{"resource": "a", "source": "/latin1"}]}], "gpl": {"resource": "g", "source": "/ok"}})",
         "not UTF-8"},
        {"repeated id", R"({"components": [
            {"id": "a", "name": "A", "licence": "MIT", "texts": [{"resource": "a", "source": "/ok"}]},
            {"id": "a", "name": "B", "licence": "MIT", "texts": [{"resource": "b", "source": "/ok"}]}],
            "gpl": {"resource": "g", "source": "/ok"}})",
         "repeated id"},
        {"one name, two texts", R"({"components": [
            {"id": "a", "name": "A", "licence": "MIT", "texts": [{"resource": "a", "source": "/ok"}]},
            {"id": "b", "name": "B", "licence": "MIT", "texts": [{"resource": "a", "source": "/other"}]}],
            "gpl": {"resource": "g", "source": "/ok"}})",
         "two different texts"},
        {"name leaving the folder", R"({"components": [{"id": "a", "name": "A", "licence": "MIT",
            "texts": [{"resource": "../a", "source": "/ok"}]}], "gpl": {"resource": "g", "source": "/ok"}})",
         "bad resource name"},
        {"no texts", R"({"components": [{"id": "a", "name": "A", "licence": "MIT", "texts": []}],
            "gpl": {"resource": "g", "source": "/ok"}})",
         "no texts"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so the check for a catalogue cannot be affected by an
        // earlier run.
        Gathering g;
        writeFile(g.root() + QStringLiteral("/ok"), "fine\n");
        writeFile(g.root() + QStringLiteral("/other"), "different\n");
        writeFile(g.root() + QStringLiteral("/latin1"), "Copyright \xa9 1995\n");
        const auto [code, error] = g.run(c.components);
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.what << ": " << error.toStdString();
        EXPECT_FALSE(QFile::exists(g.out() + QStringLiteral("/catalogue.json"))) << c.what;
    }
}

TEST(Licences, EngineFirstThenNamesIgnoringCase)
{
    // Sorting with upper case first would put "Apache thing", "Qt" and "Zlib" ahead of "abc";
    // ignoring case, "abc" comes before "Apache thing" because b sorts before p. "sing-box" would
    // fall between "Qt" and "Zlib" if it were not moved to the front.
    const auto sorted = Licences::ordered({row("zlib", "Zlib"), row("abc", "abc"), row("apache-thing", "Apache thing"),
                                           row("sing-box", "sing-box"), row("qt", "Qt"), row("b", "bzip")});
    EXPECT_EQ(names(sorted), (QStringList{QStringLiteral("sing-box"), QStringLiteral("abc"), QStringLiteral("Apache thing"),
                                          QStringLiteral("bzip"), QStringLiteral("Qt"), QStringLiteral("Zlib")}));
}

TEST(Licences, CardPositions)
{
    using P = CardPosition;
    // The rows are the cards of lists with one to four entries; the length of a row is the count
    // passed to cardPosition.
    const std::vector<std::vector<P>> expected = {
        {P::only}, {P::first, P::last}, {P::first, P::middle, P::last}, {P::first, P::middle, P::middle, P::last}};
    for (const auto& positions : expected) {
        const int n = int(positions.size());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Licences::cardPosition(i, n), positions[size_t(i)]) << i << " of " << n;
    }
    // A count of zero has no valid index, yet it must still give a position, and that is the one
    // for a single card.
    EXPECT_EQ(Licences::cardPosition(0, 0), P::only);
}

TEST(Licences, LoadsAllTextsOrNone)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    writeFile(folder + QStringLiteral("/licence.txt"), "MIT License\n\nPermission is hereby granted.\n");
    writeFile(folder + QStringLiteral("/notice.txt"), "NOTICE\n");
    writeFile(folder + QStringLiteral("/oneblock.txt"), "line one\nline two\n");
    // Four line ends in a row make two separators with nothing between them, which is why the
    // expected blocks hold an empty one in the middle.
    writeFile(folder + QStringLiteral("/gaps.txt"), "first\n\n\n\nsecond");
    writeFile(folder + QStringLiteral("/latin1.txt"), "Copyright \xa9 1995\n");
    writeFile(folder + QStringLiteral("/empty.txt"), "");

    struct Case {
        std::vector<const char*> resources;
        // When present, the blocks must match exactly, including empty ones.
        std::optional<QStringList> blocks; // absent: the failure message shows
    };
    const Case cases[] = {
        {{"licence", "notice"},
         QStringList{QStringLiteral("MIT License"), QStringLiteral("Permission is hereby granted."), QStringLiteral("NOTICE")}},
        {{"licence", "missing"}, std::nullopt},
        {{"latin1"}, std::nullopt},
        {{"empty", "empty"}, std::nullopt},
        {{"oneblock"}, QStringList{QStringLiteral("line one\nline two")}},
        {{"gaps"}, QStringList{QStringLiteral("first"), QString(), QStringLiteral("second")}},
    };
    for (const Case& c : cases) {
        const QStringList blocks = Licences::blocks(row("x", "X", c.resources), folder);
        // True for an empty list as well as for a list of empty blocks, so either form counts as a
        // failure. The "gaps" case has an empty block too but is not a failure, because its other
        // blocks have text.
        const bool failed = std::all_of(blocks.begin(), blocks.end(), [](const QString& b) { return b.isEmpty(); });
        if (c.blocks)
            EXPECT_EQ(blocks, *c.blocks) << c.resources.front();
        else
            EXPECT_TRUE(failed) << c.resources.front();
    }
    // One missing file makes the whole load fail, although "licence" can be read, so a row never
    // shows only part of its texts.
    EXPECT_EQ(Licences::loadText(row("x", "X", {"licence", "missing"}), folder), std::nullopt);
    // A row without texts is a failure as well. It is checked apart from the table, whose messages
    // read the first resource and so need at least one.
    EXPECT_EQ(Licences::loadText(row("x", "X", {}), folder), std::nullopt);
}

TEST(Licences, EveryShippedTextLoadsWithItsDigest)
{
    // Taken as a copy, so the GPL can be appended below without touching the catalogue's own list.
    auto rows = Licences::all();
    ASSERT_FALSE(rows.empty());
    const Licence& gpl = Licences::gpl();
    EXPECT_EQ(gpl.repository, std::nullopt);
    EXPECT_EQ(gpl.texts.front().resource, QStringLiteral("gpl-3.0"));
    // The GPL is held apart from the components, so it is added here to go through the same
    // checks.
    rows.push_back(gpl);
    for (const Licence& licence : rows) {
        // Each component must name a repository; only the GPL entry may go without one.
        EXPECT_TRUE(licence.id == QLatin1String("gpl-3.0") || licence.repository) << licence.id.toStdString();
        // Stops the test at the first row that does not load, before its files are read for the
        // digests.
        ASSERT_TRUE(Licences::loadText(licence)) << licence.id.toStdString();
        for (const LicenceText& text : licence.texts) {
            // A text with no recorded digest has nothing to compare with, so it is only required
            // to load.
            if (text.sha256.isEmpty())
                continue;
            const QByteArray bytes = readFile(Licences::resourceFolder() + u'/' + text.resource + QStringLiteral(".txt"));
            // toHex() writes lower-case digits and the comparison is exact, so recorded digests
            // must be lower case too.
            EXPECT_EQ(text.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
                << text.resource.toStdString();
        }
    }
}
