#pragma once

#include "control_centre.h"
#include "mac_notice.h"
#include "panel_content.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQuickItem;

namespace halvo {

class Updater;

// What the panel's content does, through the stores and the window (set by whoever hosts it).
struct PanelActions {
    std::function<void(PanelBack)> back;
    std::function<void(PanelSkip)> skip;
    std::function<void(MacNotice::Action)> notice;
    // Closes an open network configuration (nothing when none is open).
    std::function<void()> dismissNetworkConfiguration;
    // Cancels a confirmation on screen (the kill switch's); false when none asks.
    std::function<bool()> cancelConfirmation;
    // Releases Home's settings state after their sign-in closed.
    std::function<void()> settingsDismissed;
    std::function<bool()> settingsWindowIsOpen;
    std::function<void()> bringForward;
    std::function<void()> openSettings;
    std::function<void()> closeWindow;
    std::function<void()> quit;
    // The connect tile and the set-up view's connect button.
    std::function<void()> connect;
    std::function<void()> openConfiguration;
    std::function<void()> closeConfiguration;
    std::function<void()> finishSetup;
};

// The panel's content as QML shows it: which screen, its width and chrome, the header's back and
// Skip, the connection banner, the control centre's optional tiles and the tiles' entrance.
class PanelViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the status panel")
    Q_PROPERTY(QString screen READ screen NOTIFY contentChanged)
    Q_PROPERTY(int panelWidth READ panelWidth NOTIFY contentChanged)
    Q_PROPERTY(bool backed READ backed NOTIFY contentChanged)
    Q_PROPERTY(int radius READ radius NOTIFY contentChanged)
    Q_PROPERTY(bool showsControlCentre READ showsControlCentre NOTIFY contentChanged)
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY contentChanged)
    Q_PROPERTY(bool backPopsSignIn READ backPopsSignIn NOTIFY contentChanged)
    Q_PROPERTY(bool hasSkip READ hasSkip NOTIFY contentChanged)
    Q_PROPERTY(QString skipTitle READ skipTitle NOTIFY contentChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeImage READ noticeImage NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeDismissible READ noticeDismissible NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeHasButton READ noticeHasButton NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeButtonTitle READ noticeButtonTitle NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeButtonDestructive READ noticeButtonDestructive NOTIFY noticeChanged)
    Q_PROPERTY(bool tilesShown READ tilesShown NOTIFY tilesShownChanged)
    Q_PROPERTY(bool showsFinishSetup READ showsFinishSetup NOTIFY controlCentreChanged)
    Q_PROPERTY(bool showsCards READ showsCards NOTIFY controlCentreChanged)
    Q_PROPERTY(bool configurationOpen READ configurationOpen NOTIFY controlCentreChanged)
    Q_PROPERTY(bool translucentWindow READ translucentWindow NOTIFY translucentWindowChanged)
    Q_PROPERTY(bool endingSession READ endingSession NOTIFY controlCentreChanged)
    Q_PROPERTY(int changedCount READ changedCount NOTIFY controlCentreChanged)
    Q_PROPERTY(QString wordmarkPath READ wordmarkPath CONSTANT)
    Q_PROPERTY(QString moreLabel READ moreLabel CONSTANT)
    Q_PROPERTY(QString backLabel READ backLabel CONSTANT)

public:
    PanelViewModel(Updater& updater, PanelActions actions, bool animatesTiles = true, QObject* parent = nullptr);

    // Inputs, from the stores.
    void setContent(const PanelContent& content, bool settingsSignIn, bool homeHasSettings);
    void setNotice(const std::optional<MacNotice>& notice);
    void setControlCentre(bool hasPendingSteps, bool snapshotEmpty, bool configurationOpen);
    // What the tiles read of Home beside its view model: the session ending, the settings changed.
    void setHomeFacts(bool endingSession, int changedCount);
    void setTranslucentWindow(bool value);
    // The panel turned visible (shown and exposed) or not.
    void setPanelVisible(bool visible);

    const PanelContent& content() const { return content_; }
    QString screen() const;
    int panelWidth() const { return content_.width; }
    // A window that cannot be transparent keeps the painted look for the control centre too.
    bool backed() const { return content_.backed || !translucent_; }
    int radius() const { return backed() ? 12 : content_.radius; }
    bool showsControlCentre() const { return content_.showsControlCentre(); }
    bool hasBack() const { return content_.back != PanelBack::none; }
    bool backPopsSignIn() const { return content_.back == PanelBack::loginViewDismissed; }
    bool hasSkip() const { return content_.skip != PanelSkip::none; }
    QString skipTitle() const;
    bool hasNotice() const { return content_.bannerAllowed && notice_.has_value(); }
    QString noticeText() const { return notice_ ? notice_->text : QString(); }
    QString noticeImage() const { return notice_ ? notice_->systemImage : QString(); }
    bool noticeDismissible() const { return notice_ && notice_->isDismissible; }
    bool noticeHasButton() const { return notice_ && notice_->button; }
    QString noticeButtonTitle() const { return noticeHasButton() ? notice_->button->title : QString(); }
    bool noticeButtonDestructive() const { return noticeHasButton() && notice_->button->isDestructive; }
    bool tilesShown() const { return tilesShown_; }
    bool showsFinishSetup() const { return hasPendingSteps_; }
    bool showsCards() const { return !snapshotEmpty_; }
    bool configurationOpen() const { return configurationOpen_; }
    bool translucentWindow() const { return translucent_; }
    bool endingSession() const { return endingSession_; }
    int changedCount() const { return changedCount_; }
    QString wordmarkPath() const;
    QString moreLabel() const;
    QString backLabel() const;

    // The content's hooks.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // Escape: cancels a confirmation on screen, else closes the panel.
    Q_INVOKABLE void exitCommand();
    // The header's controls and the banner.
    Q_INVOKABLE void back();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void noticeButton();
    // Settings from the panel: the application forward, the settings window, the panel closed.
    Q_INVOKABLE void openSettingsFromPanel();
    // The "More" menu of the headers and the control centre's gear menu, under `anchor`.
    Q_INVOKABLE void showMoreMenu(QQuickItem* anchor);
    Q_INVOKABLE void showGearMenu(QQuickItem* anchor);
    Q_INVOKABLE void connectTapped();
    Q_INVOKABLE void configurationTapped();
    Q_INVOKABLE void configurationClosed();
    Q_INVOKABLE void finishSetupTapped();

    void replayTileEntrance();
    ControlCentre::Commands commands();

signals:
    void contentChanged();
    void noticeChanged();
    void tilesShownChanged();
    void controlCentreChanged();
    void translucentWindowChanged();

private:
    static void call(const std::function<void()>& f)
    {
        if (f)
            f();
    }

    Updater& updater_;
    PanelActions actions_;
    bool animatesTiles_ = true;
    PanelContent content_;
    bool settingsSignIn_ = false;
    bool homeHasSettings_ = false;
    std::optional<MacNotice> notice_;
    bool hasPendingSteps_ = false;
    bool snapshotEmpty_ = true;
    bool configurationOpen_ = false;
    bool translucent_ = true;
    bool endingSession_ = false;
    int changedCount_ = 0;
    bool visible_ = false;
    bool tilesShown_ = false;
    int entranceGeneration_ = 0;
};

} // namespace halvo
