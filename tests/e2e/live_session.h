#pragma once

#include "running_app.h"
#include "support/fake_service.h"
#include "support/secret_service_session.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace halvo::test {

class StatusNotifierWatcher;

// The service's routes the flows look for in the stand-in's log.
namespace ServicePath {
inline const QString enroll = QStringLiteral("/api/v1/enroll");
inline const QString login = QStringLiteral("/api/v1/auth/login");
inline const QString me = QStringLiteral("/api/v1/accounts/me");
inline const QString devices = QStringLiteral("/api/v1/accounts/me/devices/");
inline const QString config = QStringLiteral("/api/v1/auth/config");
inline const QString nodes = QStringLiteral("/api/v1/nodes");
inline const QString geo = QStringLiteral("/api/v1/geo");
} // namespace ServicePath

// What a user's machine holds for the program, made fresh for each test: a private session bus
// (the test program runs under dbus-run-session) with a real unlocked gnome-keyring, the local
// service stand-in over TLS, a real halvo-tunnel, and the folders. `launch()` starts the program
// as a user does; a relaunch is the next launch() after quit(), on the same keyring, files and
// stand-in.
class LiveSession : public ::testing::Test {
protected:
    // Without announcements, whose cards would lie over the panel (the first launch shows them).
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<RunningApp> launch();
    // Starts the program again, as from the desktop's list of applications: the copy running
    // shows its panel, and the new one ends.
    void startAgain();

    // A user who signed in on an earlier run: the demo account's key and its acknowledgement in
    // the keyring, as a typed sign-in leaves them.
    void rememberSignIn();
    QString storedKey() const { return QString(service_->demoKey()).remove(u'-'); }

    // The keychain item of this name ("activation_key", "device_credential", ...) as the running
    // program stores it; none when absent. A read that fails (a locked keyring) fails the test.
    std::optional<QString> keychainItem(const char* name);
    void storeKeychainItem(const char* name, const QString& value);
    void removeKeychainItem(const char* name);
    // Locks the keyring, as the desktop does when the screen locks; the program cannot unlock it
    // (no prompt can show: the tests have no display).
    void lockKeyring();
    // Unlocks it with its password, as the user does at the desktop's prompt.
    void unlockKeyring();

    // The requests the stand-in received for "METHOD /path" (query ignored).
    int requestsTo(const QByteArray& method, const QString& path);
    // A short list of what reached the stand-in, for failure messages.
    std::string wireLog();

    // The cached server catalogue ("nodes.json" in the program's cache folder); empty before one is kept.
    static QString catalogueFile();
    // When the catalogue was fetched, in seconds since 2001-01-01 as the file keeps it; 0 without one.
    static double catalogueFetchedAt();
    static double secondsSince2001Now();

    // The shared folder the program and the tunnel service use.
    QString groupFolder() const { return folder_.filePath(QStringLiteral("group")); }
    QString pictures() const;

    SecretServiceSession keyring_;
    std::unique_ptr<FakeService> service_;
    QTemporaryDir folder_;
    QProcess tunnel_;
    // HALVO_DEVICE_OWNER_CHECK=allow, as the demo sets it (the polkit action is not installed).
    bool ownerCheckAllowed_ = true;
    // The stand-in's two demo announcements, which the panel shows as cards over its content.
    bool withAnnouncements_ = false;
    // A tray host on the test's bus (the desktop's StatusNotifierWatcher): the panel is then the
    // tray's, hidden until asked for and closed when another window takes the focus.
    bool trayHost_ = false;
    int launches_ = 0;

private:
    // The watcher answers from a thread of its own: the program asks it while the test waits on
    // the program.
    QThread trayThread_;
    StatusNotifierWatcher* watcher_ = nullptr;
};

} // namespace halvo::test
