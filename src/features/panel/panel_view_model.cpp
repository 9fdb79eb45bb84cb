/*
 * Holds the panel state that its host pushes in through the setters and tells QML about changes by
 * signal. Taps from QML go the other way, out through the callbacks in actions_, and what they
 * change in that state comes back only with a later setter call. Showing the panel restarts the
 * tiles' entrance, and hiding it dismisses an open network configuration.
 */
#include "panel_view_model.h"

#include "design/shared_texts.h"
#include "features/welcome/onboarding_view_model.h"
#include "menu_bar_glyph.h"
#include "platform/updater.h"

#include <QQuickItem>
#include <QTimer>

namespace halvo {

// The updater is kept by reference, so it must outlive this object.
PanelViewModel::PanelViewModel(Updater& updater, PanelActions actions, bool animatesTiles, QObject* parent)
    : QObject(parent), updater_(updater), actions_(std::move(actions)), animatesTiles_(animatesTiles)
{
}

void PanelViewModel::setContent(const PanelContent& content, bool settingsSignIn, bool homeHasSettings)
{
    // Read before the field is overwritten, because the settings are released only on the turn
    // from true to false; a second call with false does not release them again. An unset
    // settingsWindowIsOpen counts as no open window.
    const bool wasSettingsSignIn = settingsSignIn_;
    homeHasSettings_ = homeHasSettings;
    settingsSignIn_ = settingsSignIn;
    if (!(content == content_)) {
        content_ = content;
        emit contentChanged();
        emit noticeChanged(); // whether the banner may show follows the screen
    }
    // The settings' sign-in closed without a Settings window to return to: Home lets the settings go.
    if (wasSettingsSignIn && !settingsSignIn && homeHasSettings_
        && !(actions_.settingsWindowIsOpen && actions_.settingsWindowIsOpen()))
        call(actions_.settingsDismissed);
}

void PanelViewModel::setNotice(const std::optional<MacNotice>& notice)
{
    if (notice == notice_)
        return;
    notice_ = notice;
    emit noticeChanged();
}

void PanelViewModel::setControlCentre(bool hasPendingSteps, bool snapshotEmpty, bool configurationOpen)
{
    if (hasPendingSteps == hasPendingSteps_ && snapshotEmpty == snapshotEmpty_ && configurationOpen == configurationOpen_)
        return;
    hasPendingSteps_ = hasPendingSteps;
    snapshotEmpty_ = snapshotEmpty;
    configurationOpen_ = configurationOpen;
    emit controlCentreChanged();
}

void PanelViewModel::setHomeFacts(bool endingSession, int changedCount)
{
    if (endingSession == endingSession_ && changedCount == changedCount_)
        return;
    endingSession_ = endingSession;
    changedCount_ = changedCount;
    emit controlCentreChanged();
}

void PanelViewModel::setTranslucentWindow(bool value)
{
    if (translucent_ == value)
        return;
    translucent_ = value;
    emit translucentWindowChanged();
    // backed and radius depend on this flag but notify through contentChanged: without
    // translucency the radius reads 12, whatever the content asks for.
    emit contentChanged();
}

void PanelViewModel::setPanelVisible(bool visible)
{
    // Repeats are dropped, so a hide reported after disappeared() has already cleared the flag
    // does not dismiss the configuration a second time.
    if (visible_ == visible)
        return;
    visible_ = visible;
    if (visible)
        replayTileEntrance();
    else
        call(actions_.dismissNetworkConfiguration);
}

QString PanelViewModel::screen() const
{
    switch (content_.screen) {
    case PanelScreen::launching: return QStringLiteral("launching");
    case PanelScreen::welcome: return QStringLiteral("welcome");
    case PanelScreen::homeSignIn: return QStringLiteral("homeSignIn");
    case PanelScreen::settingsSignIn: return QStringLiteral("settingsSignIn");
    case PanelScreen::setup: return QStringLiteral("setup");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case PanelScreen::controlCentre: break;
    }
    return QStringLiteral("controlCentre");
}

QString PanelViewModel::skipTitle() const
{
    if (content_.skip == PanelSkip::intro)
        return OnboardingViewModel::introSkipTitle();
    if (content_.skip == PanelSkip::welcome)
        return OnboardingViewModel::welcomeSkipTitle();
    return QString();
}

QString PanelViewModel::wordmarkPath() const
{
    return QString::fromLatin1(MenuBarGlyph::outline);
}

QString PanelViewModel::moreLabel() const
{
    //: Spoken only: the panel's ellipsis button that holds Settings, Check for Updates and Quit.
    //% "More"
    return qtTrId("mac_ui.panel.more_a11y_label");
}

QString PanelViewModel::backLabel() const
{
    return SharedTexts::back();
}

void PanelViewModel::appeared()
{
    replayTileEntrance();
}

void PanelViewModel::disappeared()
{
    // Cleared here so that the next setPanelVisible(true) counts as a change and replays the
    // entrance.
    visible_ = false;
    call(actions_.dismissNetworkConfiguration);
}

void PanelViewModel::exitCommand()
{
    // True means a confirmation was cancelled, so the panel stays open and closing it takes a
    // further Escape.
    if (actions_.cancelConfirmation && actions_.cancelConfirmation())
        return;
    call(actions_.closeWindow);
}

void PanelViewModel::back()
{
    // An unset std::function throws when called, hence the check beside the one for a back target.
    if (content_.back != PanelBack::none && actions_.back)
        actions_.back(content_.back);
}

void PanelViewModel::skip()
{
    if (content_.skip != PanelSkip::none && actions_.skip)
        actions_.skip(content_.skip);
}

void PanelViewModel::dismissNotice()
{
    if (notice_ && notice_->isDismissible && actions_.notice)
        actions_.notice(notice_->onDismiss);
}

void PanelViewModel::noticeButton()
{
    if (notice_ && notice_->button && actions_.notice)
        actions_.notice(notice_->button->perform);
}

void PanelViewModel::openSettingsFromPanel()
{
    call(actions_.bringForward);
    call(actions_.openSettings);
    call(actions_.closeWindow);
}

ControlCentre::Commands PanelViewModel::commands()
{
    // A menu may still hold these commands after this object is gone; the guarded pointer then
    // turns the settings command into a no-op.
    QPointer<PanelViewModel> self(this);
    return ControlCentre::Commands{[self] {
                                       if (self)
                                           self->openSettingsFromPanel();
                                   },
                                   actions_.quit};
}

void PanelViewModel::showMoreMenu(QQuickItem* anchor)
{
    ControlCentre::popUpMoreMenu(updater_, commands(), anchor);
}

void PanelViewModel::showGearMenu(QQuickItem* anchor)
{
    MacMenu::popUp(ControlCentre::moreEntries(updater_, commands()), anchor);
}

void PanelViewModel::connectTapped()
{
    call(actions_.connect);
}

void PanelViewModel::configurationTapped()
{
    call(actions_.openConfiguration);
}

void PanelViewModel::configurationClosed()
{
    call(actions_.closeConfiguration);
}

void PanelViewModel::finishSetupTapped()
{
    call(actions_.finishSetup);
}

void PanelViewModel::replayTileEntrance()
{
    if (!animatesTiles_)
        return;
    // Numbers each replay so that only the newest timer acts. Two calls in one turn give 1 and 2:
    // the first timer finds 1 != 2 and returns, the second shows the tiles.
    const int generation = ++entranceGeneration_;
    // Tiles that are already hidden emit nothing, since the property does not change.
    if (tilesShown_) {
        tilesShown_ = false;
        emit tilesShownChanged();
    }
    // Shown one turn later, so the tiles animate in from the hidden look.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != entranceGeneration_ || tilesShown_)
            return;
        tilesShown_ = true;
        emit tilesShownChanged();
    });
}

} // namespace halvo
