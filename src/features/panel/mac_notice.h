#pragma once

#include <QString>

#include <optional>

namespace halvo {

// What the panel's top banner shows of the home feature's connection error.
struct MacNotice {
    // What a dismissal or the trailing button sends to the home store.
    enum class Action { none, clearConnectionError, killSwitchEscape };
    struct Button {
        QString title;
        bool isDestructive = false;
        Action perform = Action::none;
        bool operator==(const Button&) const = default;
    };

    QString text;
    QString systemImage;
    bool isDismissible = true;
    std::optional<Button> button;
    Action onDismiss = Action::none;
    bool operator==(const MacNotice&) const = default;

    // None without an error; a kill-switch lockout cannot be dismissed and offers "Turn off".
    static std::optional<MacNotice> connectionNotice(const std::optional<QString>& connectionError,
                                                     const QString& connectionErrorIcon, bool isKillSwitchLockout);
    static QString killSwitchTurnOffTitle();
};

} // namespace halvo
