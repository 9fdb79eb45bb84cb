#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

// The application's version strings; absent when the build has none.
struct AppVersionInfo {
    std::function<std::optional<QString>()> shortVersion;
    std::function<std::optional<QString>()> buildVersion;

    static AppVersionInfo liveValue();
    static AppVersionInfo placeholder();
    static AppVersionInfo fixed(std::optional<QString> shortVersion, std::optional<QString> buildVersion);

    // "1.4 (212)", with an em dash for a missing part.
    QString versionText() const;
};

} // namespace halvo

namespace halvo {

// The device-side steps of the tear-downs that are not clients of their own: the tunnel's
// diagnostic events and scratch files, and the end of the in-memory session.
struct SettingsTeardownSteps {
    std::function<void()> clearDiagnosticEvents;
    std::function<void()> wipeTunnelWorkspace;
    std::function<void()> endSession;

    static SettingsTeardownSteps liveValue();
    static SettingsTeardownSteps placeholder();
};

} // namespace halvo
