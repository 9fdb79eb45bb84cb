// The set-up's stored progress and the autostart entry on real files.
#include "features/setup/mac_setup_client.h"
#include "platform/login_item.h"
#include "platform/user_defaults.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

TEST(MacSetupClient, LoadProgress)
{
    const struct {
        QVariant stored;
        MacSetupProgress expected;
    } cases[] = {
        {QVariant(), MacSetupProgress::pending},
        {QStringLiteral("pending"), MacSetupProgress::pending},
        {QStringLiteral("later"), MacSetupProgress::later},
        {QStringLiteral("done"), MacSetupProgress::done},
        {QStringLiteral("Done"), MacSetupProgress::pending},
        {QStringLiteral(" done"), MacSetupProgress::pending},
        {QStringLiteral(""), MacSetupProgress::pending},
        {QVariant(3), MacSetupProgress::pending},
    };
    for (const auto& c : cases) {
        auto defaults = UserDefaults::inMemory();
        const MacSetupClient client = MacSetupClient::withProgressIn(MacSetupClient::placeholder(), defaults);
        if (c.stored.isValid())
            defaults->setValue(QStringLiteral("macSetup.vpnConfiguration"), c.stored);
        const auto progress = client.loadProgress();
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress.at(MacSetupStep::vpnConfiguration), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(progress.at(MacSetupStep::networkExtension), MacSetupProgress::pending);

        // The next save overwrites whatever was there.
        client.saveProgress(MacSetupStep::vpnConfiguration, MacSetupProgress::later);
        EXPECT_EQ(defaults->value(QStringLiteral("macSetup.vpnConfiguration")).toString(), QStringLiteral("later"));
    }
}

TEST(LoginItem, AutostartEntry)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString folder = config.path() + QStringLiteral("/autostart");
    const QString executable = QStringLiteral("/home/u/My \"Apps\" $HOME 100%/Halvo/bin/halvo");
    const LoginItem item = LoginItem::inFolder(folder, QStringLiteral("app.halvo.Halvo"), QStringLiteral("Halvo"), executable);
    const QString file = folder + QStringLiteral("/app.halvo.Halvo.desktop");

    EXPECT_EQ(item.status(), LoginItem::Status::notEnabled);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const QString text = QString::fromUtf8(test::readFile(file));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // Inside the quotes '"' and '$' take a backslash, which the key's escaping doubles; '%' doubles.
    EXPECT_TRUE(text.contains(QStringLiteral(R"(Exec="/home/u/My \\"Apps\\" \\$HOME 100%%/Halvo/bin/halvo")")))
        << text.toStdString();

    // Only Hidden is read; the user's "Hidden=true" turns it off.
    ASSERT_TRUE(test::writeFile(file, "[Desktop Entry]\nExec=whatever\nHidden = true\n"));
    EXPECT_EQ(item.status(), LoginItem::Status::notEnabled);
    ASSERT_TRUE(test::writeFile(file, "[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n"));
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // Registering again rewrites it whole.
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // Unregistering removes the entry; with none left it still succeeds.
    item.unregisterItem();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(item.status(), LoginItem::Status::notEnabled);
    EXPECT_NO_THROW(item.unregisterItem());
    // An entry that cannot be removed (a folder in its place) is an error.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
    EXPECT_THROW(item.unregisterItem(), LoginItem::Error);
    ASSERT_TRUE(QDir(file).removeRecursively());

    // A folder that cannot be made is an error, and nothing is written.
    ASSERT_TRUE(test::writeFile(config.path() + QStringLiteral("/blocked"), "a file"));
    const LoginItem blocked = LoginItem::inFolder(config.path() + QStringLiteral("/blocked/autostart"),
                                                  QStringLiteral("app.halvo.Halvo"), QStringLiteral("Halvo"), executable);
    EXPECT_THROW(blocked.registerItem(), LoginItem::Error);
    EXPECT_EQ(blocked.status(), LoginItem::Status::notEnabled);
}

// Newline, tab, carriage return and backslash take the value escapes of the desktop-entry rules
// in both keys; a leading space is kept. A control character no escape can carry is refused and
// nothing is written.
TEST(LoginItem, AutostartEntryEscapesTheValuesCharacters)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString folder = config.path() + QStringLiteral("/autostart");
    const QString file = folder + QStringLiteral("/app.halvo.Halvo.desktop");
    const QString executable = QStringLiteral("/home/u/a\nb\tc\rd\\e%f/halvo");
    const LoginItem item = LoginItem::inFolder(folder, QStringLiteral("app.halvo.Halvo"), QStringLiteral(" Halvo\nBeta"),
                                               executable);
    item.registerItem();
    const QStringList lines = QString::fromUtf8(test::readFile(file)).split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral(R"(Name=\sHalvo\nBeta)"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(R"(Exec="/home/u/a\nb\tc\rd\\\\e%%f/halvo")"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.size(), 7) << "one line per key, and the last newline";

    ASSERT_TRUE(QFile::remove(file));
    const LoginItem bell = LoginItem::inFolder(folder, QStringLiteral("app.halvo.Halvo"), QStringLiteral("Halvo"),
                                               QStringLiteral("/home/u/\x07/halvo"));
    EXPECT_THROW(bell.registerItem(), LoginItem::Error);
    EXPECT_FALSE(QFile::exists(file));
}
