#pragma once

#include <QObject>

#include <functional>

namespace halvo {

// The application's self-update: whether a check may start now, and the command that starts one.
// Halvo for Linux is updated by the system's package manager, so the live updater never allows a
// check; a double sets the flag and counts the checks.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // The live updater: the flag stays false and a check does nothing.
    explicit Updater(QObject* parent = nullptr) : QObject(parent) {}
    // A double: `check` runs on each check for updates.
    Updater(bool canCheck, std::function<void()> check, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return canCheck_; }
    void setCanCheckForUpdates(bool value);
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool value);

private:
    bool canCheck_ = false;
    std::function<void()> check_;
};

} // namespace halvo
