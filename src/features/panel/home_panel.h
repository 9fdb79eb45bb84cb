#pragma once

#include "mac_notice.h"
#include "panel_content.h"

#include <QObject>

#include <functional>
#include <optional>

namespace halvo {

// Home as the panel sees it: its sheets, banner and tile facts, its view models, and what the
// panel sends it. Made over Home's store (makeHomePanel), so the panel's binding needs none of
// Home's types.
class HomePanel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isPresent() const = 0;
    virtual PanelHome sheets() const = 0;
    virtual std::optional<MacNotice> notice() const = 0;
    virtual bool isEndingSession() const = 0;
    virtual bool isConnecting() const = 0;
    virtual int changedCount() const = 0;
    virtual bool snapshotEmpty() const = 0;
    virtual bool configurationOpen() const = 0;

    virtual void back(PanelBack back) = 0;
    virtual void noticeAction(MacNotice::Action action) = 0;
    virtual void dismissNetworkConfiguration() = 0;
    // Cancels a confirmation on screen; false when none asks.
    virtual bool cancelConfirmation() = 0;
    virtual void openNetworkConfiguration() = 0;
    virtual void settingsDismissed() = 0;
    virtual void connect(const std::function<void()>& openSettings) = 0;

    virtual QObject* homeViewModel() const = 0;
    virtual QObject* serverViewModel() const = 0;
    virtual QObject* configurationViewModel() const = 0;
    virtual QObject* signInViewModel() const = 0;
    // The sign-in the settings embed, which the panel shows for the settings window.
    virtual QObject* settingsSignInViewModel() const = 0;

signals:
    void changed();
};

} // namespace halvo
