/*
 * Checks the thin layer between the app and the desktop: device and system names, the link filter,
 * the clipboard and the user's folders. Names are read from files the test writes, and links go to
 * an opener that only records them, so no other program is started. The clipboard test uses the
 * application's real clipboard and needs a running QGuiApplication. The last two tests take
 * clients from Dependencies, first from the testing set, where each listed call must fail, then
 * from the live set.
 */
#include "platform/device_info.h"
#include "platform/open_url.h"
#include "platform/open_url_client.h"
#include "platform/pasteboard.h"
#include "platform/standard_paths.h"
#include "shared/halvo_log.h"
#include "shared/unimplemented.h"
#include "store/dependencies.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;

namespace {

class DeviceInfoFiles : public ::testing::Test {
protected:
    // Writes the bytes to a new file named by the counter, "1", "2" and so on, so several calls in
    // one test don't overwrite each other. It returns a value, which rules out ASSERT_TRUE, hence
    // the EXPECT. The file is closed on return, before the path is read.
    QString file(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString::number(++count));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Each reading from its own file; the other file is missing.
    QString model(const QString& productNamePath) { return DeviceInfo::reading(missing(), productNamePath).model(); }
    QString osVersion(const QString& osReleasePath) { return DeviceInfo::reading(osReleasePath, missing()).osVersion(); }
    // Never created, and it can't clash with the numbered names from file().
    QString missing() const { return dir.filePath(QStringLiteral("missing")); }

    // Deletes the folder and its files when the fixture goes away after each test.
    QTemporaryDir dir;
    int count = 0;
};

} // namespace

TEST_F(DeviceInfoFiles, ModelDropsOneTerminatorAndFallsBackToALinuxComputer)
{
    EXPECT_EQ(model(file("ThinkPad\n")), QStringLiteral("ThinkPad"));
    EXPECT_EQ(model(file("ThinkPad")), QStringLiteral("ThinkPad"));
    // Only one newline is taken off, so "X1\n\n" keeps its first one.
    EXPECT_EQ(model(file("X1\n\n")), QStringLiteral("X1\n"));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape. The byte 0xff is never valid in UTF-8 and comes out as the replacement
    // character.
    EXPECT_EQ(model(file("\xff"
                         "box\n")),
              QString(QChar::ReplacementCharacter) + QStringLiteral("box"));
    // A name that is empty, or empty once its newline is gone, counts as no name, just like a
    // missing file.
    EXPECT_EQ(model(file("")), QStringLiteral("Linux computer"));
    EXPECT_EQ(model(file("\n")), QStringLiteral("Linux computer"));
    EXPECT_EQ(model(dir.filePath(QStringLiteral("missing"))), QStringLiteral("Linux computer"));
}

TEST_F(DeviceInfoFiles, OsVersionIsThePrettyName)
{
    // The key is found between other lines, and the quotes around its value, double here and
    // single in the next check, are not part of the result.
    EXPECT_EQ(osVersion(file("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n")),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(osVersion(file("PRETTY_NAME='Arch Linux'\n")), QStringLiteral("Arch Linux"));
    // The file holds "Say \"hi\"" with real backslashes; they are removed and the inner quotes
    // stay.
    EXPECT_EQ(osVersion(file("PRETTY_NAME=\"Say \\\"hi\\\"\"\n")), QStringLiteral("Say \"hi\""));
    // Without os-release the system's own product name is used; never an empty text.
    EXPECT_FALSE(osVersion(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(OpenURL, OpensOnlyHttpsAndMailtoLinks)
{
    // Stands in for the desktop: it records each link that gets through the filter and reports
    // success.
    QList<QUrl> opened;
    const OpenURL::Opener opener = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };
    LogCapture capture;
    // The third link shows that the scheme's case doesn't matter, since QUrl lower-cases it.
    for (const char* url : {"https://halvo.app/help", "mailto:support@halvo.app?subject=Issue", "HTTPS://halvo.app"})
        OpenURL::open(QUrl(QString::fromLatin1(url)), opener);
    EXPECT_EQ(opened.size(), 3);
    EXPECT_TRUE(capture.messages().isEmpty());

    // Besides foreign schemes, the list has an https link without a host, an empty link and two
    // mailto links with an attachment field.
    for (const char* url : {"http://halvo.app", "file:///usr/bin/xterm", "javascript:alert(1)", "x-custom://run?token=s3cr3t",
                            "https:relative", "", "mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c?Attachment=~/.ssh/id_ed25519"})
        OpenURL::open(QUrl(QString::fromLatin1(url)), opener);
    EXPECT_EQ(opened.size(), 3);
    const QStringList lines = capture.messages(QStringLiteral("app"));
    // One line for each refused link. The accepted links logged nothing, so index n belongs to the
    // nth link of the second list, counted from 0.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[7],
              QStringLiteral("openURL: refused — a mailto link may carry only a plain address, a subject, a body, cc and bcc"));
    EXPECT_EQ(lines[1], QStringLiteral("openURL: refused — only https and mailto links are opened, not \"file\""));
    // Index 3 is the x-custom link, whose query must not reach the log.
    EXPECT_FALSE(lines[3].contains(QStringLiteral("s3cr3t")));
}

struct MailtoCase {
    const char* url;
    bool opens;
};

class MailtoLinks : public ::testing::TestWithParam<MailtoCase> {};

TEST_P(MailtoLinks, OpenOnlyWithAPlainAddressAndTheMessageFields)
{
    // Asks the filter alone, so no opener is needed.
    EXPECT_EQ(OpenURL::isAllowed(QUrl(QString::fromLatin1(GetParam().url))), GetParam().opens) << GetParam().url;
}

// Fields are split at & before percent-decoding, and names are compared after it without regard to
// case. So %73ubject passes as subject and %61ttach is refused as attach, while
// subject=a%26attach%3D... stays one subject text. The address is judged decoded too: %40 works as
// the @, but %2C makes a second address and is refused. An empty field between two & is allowed; a
// field without = is not.
INSTANTIATE_TEST_SUITE_P(
    OpenURL, MailtoLinks,
    ::testing::Values(
        MailtoCase{"mailto:support@halvo.app", true}, MailtoCase{"mailto:first.last+vpn@mail.halvo-app.co.uk", true},
        MailtoCase{"mailto:support@halvo.app?subject=Issue%20report&body=Version%3A%201.0%0AModel%3A%20X1", true},
        MailtoCase{"mailto:support@halvo.app?SUBJECT=a&Body=b&cC=c@d.e&BCC=f@g.h", true},
        MailtoCase{"mailto:support%40halvo.app?%73ubject=decoded%20name", true},
        MailtoCase{"mailto:support@halvo.app?subject=a&&body=b", true},
        MailtoCase{"mailto:support@halvo.app?subject=a%26attach%3D%2Fetc%2Fpasswd", true}, // one field's text
        // Fields other than the four, in any spelling.
        MailtoCase{"mailto:a@b.c?attach=/etc/passwd", false}, MailtoCase{"mailto:a@b.c?ATTACH=/etc/passwd", false},
        MailtoCase{"mailto:a@b.c?Attachment=~/.ssh/id_ed25519", false}, MailtoCase{"mailto:a@b.c?%61ttach=/etc/passwd", false},
        MailtoCase{"mailto:a@b.c?attach%3D/etc/passwd", false}, MailtoCase{"mailto:a@b.c?subject=x;attach=/etc/passwd", false},
        MailtoCase{"mailto:a@b.c?subject=x&to=other@d.e", false}, MailtoCase{"mailto:a@b.c?in-reply-to=%3Cid%40x%3E", false},
        MailtoCase{"mailto:a@b.c?subject", false}, MailtoCase{"mailto:a@b.c?subject%00=x", false},
        // Addresses that are not one plain address.
        MailtoCase{"mailto:", false}, MailtoCase{"mailto:?subject=x", false}, MailtoCase{"mailto:a@b.c,evil@d.e", false},
        MailtoCase{"mailto:a@b.c%2Cevil@d.e", false}, MailtoCase{"mailto:%22a%20b%22@c.d", false},
        MailtoCase{"mailto:a@b.c%3Fattach=/etc/passwd", false}, MailtoCase{"mailto:a@-b.c", false},
        MailtoCase{"mailto:a..b@c.d", false}, MailtoCase{"mailto:nobody", false}, MailtoCase{"mailto://a@b.c", false},
        MailtoCase{"mailto:a@b.c#fragment", false}));

TEST(Pasteboard, EachCopyReplacesTheClipboardAndTheConcealedOneIsMarked)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // Old HTML content, put there to show that a copy replaces all formats and not just the text.
    // The clipboard takes ownership of the object, so the test must not delete it.
    auto* before = new QMimeData;
    before->setHtml(QStringLiteral("<b>old</b>"));
    clipboard->setMimeData(before);

    const Pasteboard pasteboard = Pasteboard::liveValue();
    pasteboard.copyConcealed(QStringLiteral("ABCD-EFGH-1JK1-MN0P"));
    // This object belongs to the clipboard and may be gone after the next copy, so it is read in
    // full before that.
    const QMimeData* concealed = clipboard->mimeData();
    EXPECT_EQ(concealed->text(), QStringLiteral("ABCD-EFGH-1JK1-MN0P"));
    EXPECT_EQ(concealed->data(QString::fromLatin1(Pasteboard::concealedType)), QByteArray("secret"));
    EXPECT_FALSE(concealed->hasHtml());
    // The two formats are the text and the marker.
    EXPECT_EQ(concealed->formats().size(), 2);

    pasteboard.copy(QStringLiteral("HV-ABCD-EFGH-IJKL"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("HV-ABCD-EFGH-IJKL"));
    // The marker must not outlive the concealed text, or ordinary text would be taken for a
    // secret.
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QString::fromLatin1(Pasteboard::concealedType)));

    pasteboard.copyUniversal(QStringLiteral("report"));
    EXPECT_EQ(clipboard->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(clipboard->text(), QStringLiteral("report"));
}

TEST(PlatformClients, PlaceholdersFailLoudlyNamingClientAndOperation)
{
    const Dependencies deps = Dependencies::testing();
    // Each name has to match the text after "Unimplemented: " in the failure that its call
    // records.
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"Pasteboard.copy", [&] { deps.get<Pasteboard>().copy({}); }},
        {"Pasteboard.copyUniversal", [&] { deps.get<Pasteboard>().copyUniversal({}); }},
        {"Pasteboard.copyConcealed", [&] { deps.get<Pasteboard>().copyConcealed({}); }},
        {"OpenURLClient.open", [&] { deps.get<OpenURLClient>().open({}); }},
        {"DeviceInfo.osVersion", [&] { deps.get<DeviceInfo>().osVersion(); }},
        {"DeviceInfo.model", [&] { deps.get<DeviceInfo>().model(); }},
        {"StandardPaths.applicationSupport", [&] { deps.get<StandardPaths>().applicationSupport(); }},
        {"StandardPaths.caches", [&] { deps.get<StandardPaths>().caches(); }},
    };
    // The call must do both: record exactly one non-fatal failure with this text and throw
    // UnimplementedError. If it recorded the failure without throwing, EXPECT_THROW would add a
    // second one and the check would fail.
    for (const auto& [name, call] : calls)
        EXPECT_NONFATAL_FAILURE(EXPECT_THROW(call(), UnimplementedError), std::string("Unimplemented: ") + name);
}

TEST(PlatformClients, LiveStandardPathsAreTheUsersDataAndCacheFolders)
{
    const Dependencies deps = Dependencies::live();
    // The generic locations carry no application name, so a caller that wants a folder of its own
    // has to append one.
    EXPECT_EQ(deps.get<StandardPaths>().applicationSupport(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    EXPECT_EQ(deps.get<StandardPaths>().caches(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}
