#pragma once

#include "features/settings/settings_feature.h"
#include "platform/login_item.h"
#include "platform/user_defaults.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvo {

// The panes of the settings window, by their stored raw values.
enum class SettingsPane { general, accountSecurity, diagnostics, legal };
QString rawValue(SettingsPane pane);
std::optional<SettingsPane> settingsPane(const QString& raw);

// What the settings window needs of the application: whether home shows (and with its own
// sign-in), home's settings child, and the sends that create, drop and drive that child.
struct SettingsWindowHost {
    std::function<bool()> isHome;
    std::function<bool()> homeHasLogin;
    std::function<const SettingsFeature::State*()> settings;
    std::function<void()> settingsTapped;
    std::function<void()> settingsDismissed;
    std::function<void(SettingsFeature::Action)> send;
    // Shows the panel when it is hidden (the embedded sign-in lives there).
    std::function<void()> showPanel;
};

// The values the sidebar and the issue report read beside the feature's state.
struct SettingsWindowEnvironment {
    QString supportEmail;
    QUrl supportChatURL;
    QString versionText;
    QString osVersion;
    QString model;
    std::function<std::optional<QString>()> accountId;
    std::function<void(const QUrl&)> open;
    // Opening at login, switched from the General pane.
    LoginItem loginItem = LoginItem::liveValue();
    // Where the user approves opening at login. An autostart entry needs no approval, so the
    // row that offers this never shows on Linux, and no desktop has one page of startup
    // applications to open: live, it does nothing.
    std::function<void()> openLoginItems = [] {};
};

// The settings window's own logic: the remembered pane, the pane it shows, the four steps that
// keep home's settings child alive while it is open, the sidebar's badge and the issue report.
class SettingsWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Told only when the pane changes: a pane coming on screen sends actions whose changes reach
    // this model again while the window is still taking the new pane.
    Q_PROPERTY(int shownPane READ shownPaneValue NOTIFY shownPaneChanged)
    Q_PROPERTY(int selection READ selectionValue NOTIFY changed)
    Q_PROPERTY(bool hasStore READ hasStore NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(QString deviceUsageBadge READ deviceUsageBadge NOTIFY changed)
    Q_PROPERTY(QString deviceUsageText READ deviceUsageText NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(bool isPresentingResetProfileAlert READ isPresentingResetProfileAlert NOTIFY changed)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin NOTIFY loginItemChanged)
    Q_PROPERTY(bool loginItemNeedsApproval READ loginItemNeedsApproval NOTIFY loginItemChanged)
    Q_PROPERTY(QString loginItemError READ loginItemError NOTIFY loginItemChanged)

public:
    static constexpr const char* lastPaneKey = "settings.lastPane";

    SettingsWindowModel(SettingsWindowHost host, SettingsWindowEnvironment environment, std::shared_ptr<UserDefaults> defaults,
                        QObject* parent = nullptr);
    ~SettingsWindowModel() override;

    // Open from the appearance to the teardown; one flag for the process.
    static bool isOpen();

    SettingsPane shownPane() const;
    std::optional<SettingsPane> selection() const { return selection_; }
    int shownPaneValue() const { return int(shownPane()); }
    int selectionValue() const { return selection_ ? int(*selection_) : -1; }
    bool hasStore() const;
    bool isSignedIn() const;
    QString deviceUsageBadge() const;
    QString deviceUsageText() const;
    QString versionText() const { return environment_.versionText; }
    QString placeholderText() const;
    bool isPresentingResetProfileAlert() const;
    QUrl issueReportURL() const;
    // The General pane's switch: on unless the item is off; the status is the only record.
    bool opensAtLogin() const { return loginStatus_ != LoginItem::Status::notEnabled; }
    bool loginItemNeedsApproval() const { return loginStatus_ == LoginItem::Status::requiresApproval; }
    QString loginItemError() const { return loginError_.value_or(QString()); }

    static QString deviceUsageBadge(const RootDeviceUsage& usage);

    Q_INVOKABLE void appear();
    Q_INVOKABLE void teardown();
    // After any change of the root's state: its destination, home's own sign-in, home's settings.
    Q_INVOKABLE void homeChanged();
    Q_INVOKABLE void select(int pane);
    Q_INVOKABLE void reportIssue();
    Q_INVOKABLE void openChat();
    Q_INVOKABLE void signInCardTapped();
    Q_INVOKABLE void resetProfileTapped() { sendSettings(SettingsFeature::ResetProfileTapped{}); }
    Q_INVOKABLE void resetProfileConfirmed() { sendSettings(SettingsFeature::ResetProfileConfirmed{}); }
    Q_INVOKABLE void resetProfileAlertDismissed() { sendSettings(SettingsFeature::ResetProfileAlertDismissed{}); }
    // The General pane came on screen (fresh: no error, the status read anew) or left it.
    Q_INVOKABLE void generalPaneShown();
    Q_INVOKABLE void generalPaneHidden();
    Q_INVOKABLE void setOpensAtLogin(bool on);
    // The approval row's button.
    Q_INVOKABLE void openLoginItems();

signals:
    void changed();
    void shownPaneChanged();
    void loginItemChanged();

private:
    void ensureSettingsState();
    // Emits changed, and shownPaneChanged when the shown pane differs from the one last told.
    void notify();
    void sendSettings(SettingsFeature::Action action);

    SettingsWindowHost host_;
    SettingsWindowEnvironment environment_;
    std::shared_ptr<UserDefaults> defaults_;
    std::optional<SettingsPane> selection_;
    bool wasHomeWithoutLogin_ = false;
    LoginItem::Status loginStatus_ = LoginItem::Status::notEnabled;
    std::optional<QString> loginError_;
    int toldPane_ = -1;
};

} // namespace halvo
