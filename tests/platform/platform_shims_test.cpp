#include "platform/device_info.h"
#include "platform/open_url.h"
#include "platform/pasteboard.h"
#include "platform/standard_paths.h"
#include "shared/halvo_log.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

class DeviceInfoFiles : public ::testing::Test {
protected:
    QString file(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString::number(++count));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    int count = 0;
};

} // namespace

TEST_F(DeviceInfoFiles, ModelDropsOneTerminatorAndFallsBackToMac)
{
    EXPECT_EQ(DeviceInfo::model(file("ThinkPad\n")), QStringLiteral("ThinkPad"));
    EXPECT_EQ(DeviceInfo::model(file("ThinkPad")), QStringLiteral("ThinkPad"));
    EXPECT_EQ(DeviceInfo::model(file("X1\n\n")), QStringLiteral("X1\n"));
    EXPECT_EQ(DeviceInfo::model(file("\xff" "box\n")), QString(QChar::ReplacementCharacter) + QStringLiteral("box"));
    EXPECT_EQ(DeviceInfo::model(file("")), QStringLiteral("Mac"));
    EXPECT_EQ(DeviceInfo::model(file("\n")), QStringLiteral("Mac"));
    EXPECT_EQ(DeviceInfo::model(dir.filePath(QStringLiteral("missing"))), QStringLiteral("Mac"));
}

TEST_F(DeviceInfoFiles, OsVersionIsThePrettyName)
{
    EXPECT_EQ(DeviceInfo::osVersion(file("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n")),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(DeviceInfo::osVersion(file("PRETTY_NAME='Arch Linux'\n")), QStringLiteral("Arch Linux"));
    EXPECT_EQ(DeviceInfo::osVersion(file("PRETTY_NAME=\"Say \\\"hi\\\"\"\n")), QStringLiteral("Say \"hi\""));
    // Without os-release the system's own product name is used; never an empty text.
    EXPECT_FALSE(DeviceInfo::osVersion(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(OpenURL, OpensOnlyHttpsAndMailtoLinks)
{
    QList<QUrl> opened;
    const OpenURL::Opener opener = [&](const QUrl& url) {
        opened.append(url);
        return true;
    };
    LogCapture capture;
    for (const char* url : {"https://halvo.app/help", "mailto:support@halvo.app?subject=Issue", "HTTPS://halvo.app"})
        OpenURL::open(QUrl(QString::fromLatin1(url)), opener);
    EXPECT_EQ(opened.size(), 3);
    EXPECT_TRUE(capture.messages().isEmpty());

    for (const char* url : {"http://halvo.app", "file:///usr/bin/xterm", "javascript:alert(1)", "x-custom://run?token=s3cr3t",
                            "https:relative", "", "mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c?Attachment=~/.ssh/id_ed25519"})
        OpenURL::open(QUrl(QString::fromLatin1(url)), opener);
    EXPECT_EQ(opened.size(), 3);
    const QStringList lines = capture.messages(QStringLiteral("app"));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[7], QStringLiteral("openURL: refused — a mailto link may not attach files"));
    EXPECT_EQ(lines[1], QStringLiteral("openURL: refused — only https and mailto links are opened, not \"file\""));
    EXPECT_FALSE(lines[3].contains(QStringLiteral("s3cr3t")));
}

TEST(Pasteboard, EachCopyReplacesTheClipboardAndTheConcealedOneIsMarked)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    auto* before = new QMimeData;
    before->setHtml(QStringLiteral("<b>old</b>"));
    clipboard->setMimeData(before);

    Pasteboard::copyConcealed(QStringLiteral("ABCD-EFGH-1JK1-MN0P"));
    const QMimeData* concealed = clipboard->mimeData();
    EXPECT_EQ(concealed->text(), QStringLiteral("ABCD-EFGH-1JK1-MN0P"));
    EXPECT_EQ(concealed->data(QString::fromLatin1(Pasteboard::concealedType)), QByteArray("secret"));
    EXPECT_FALSE(concealed->hasHtml());
    EXPECT_EQ(concealed->formats().size(), 2);

    Pasteboard::copy(QStringLiteral("HV-ABCD-EFGH-IJKL"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("HV-ABCD-EFGH-IJKL"));
    EXPECT_FALSE(clipboard->mimeData()->hasFormat(QString::fromLatin1(Pasteboard::concealedType)));

    Pasteboard::copyUniversal(QStringLiteral("report"));
    EXPECT_EQ(clipboard->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(clipboard->text(), QStringLiteral("report"));
}

TEST(StandardPaths, FilesLiveInFoldersNamedByTheBundleIdentifier)
{
    EXPECT_EQ(StandardPaths::appSettingsFile(),
              StandardPaths::applicationSupport() + QStringLiteral("/app.halvo.Halvo/app-settings.json"));
    EXPECT_EQ(StandardPaths::legacyAppSettingsFile(), StandardPaths::applicationSupport() + QStringLiteral("/app-settings.json"));
    EXPECT_EQ(StandardPaths::nodesCacheFile(), StandardPaths::caches() + QStringLiteral("/app.halvo.Halvo/nodes.json"));
}
