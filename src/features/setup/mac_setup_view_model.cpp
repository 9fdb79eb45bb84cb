/*
 * Turns the permissions state into cards for the view and card presses back into actions. Each
 * step is mapped to a card of text keys, button state and press target, and the keys become shown
 * text only when the list for the view is built. A press builds the card again from the current
 * state, so the view and the press handling follow the same rules. Whether a connection is being
 * made is not part of the feature's state; it is set from outside and causes the values to be
 * refreshed.
 */
#include "features/setup/mac_setup_view_model.h"

#include "features/setup/mac_setup_texts.h"
#include "store/overloaded.h"

#include <QVariantMap>

namespace halvo {

namespace {

namespace Phase = MacExtensionPhase;

// Sets the values shared by most phases first, then lets the current phase override them. The
// visitor names every phase, so a new one without a handler fails to compile.
MacSetupCard extensionCard(const MacSetupFeature::State& state)
{
    MacSetupCard c;
    c.icon = QStringLiteral("puzzlepiece.extension");
    c.titleKey = std::holds_alternative<Phase::RestartRequired>(state.extensionPhase)
                   ? QStringLiteral("mac_setup.extension.restart_title")
                   : QStringLiteral("mac_setup.extension.title");
    c.buttonKey = QStringLiteral("mac_setup.extension.primary");
    c.press = MacSetupCard::Press::extensionTapped;
    std::visit(Overloaded{
                   [&](const Phase::WaitingForApproval&) {
                       // Linux has one settings page for it; the newer wording fits it.
                       c.bodyKey = QStringLiteral("mac_setup.hint.steps");
                       // The press target stays extensionTapped. In this phase the reducer answers
                       // it by opening the settings again, not by starting a new activation.
                       c.buttonKey = QStringLiteral("mac_setup.extension.reopen");
                       c.showsLoader = true;
                   },
                   [&](const Phase::RestartRequired&) {
                       c.bodyKey = QStringLiteral("mac_setup.extension.restart_body");
                       // Nothing is left to press until the computer restarts, and the reducer
                       // ignores a tap in this phase as well.
                       c.buttonState = HalvoButtonState::disabled;
                   },
                   [&](const Phase::Activating&) {
                       c.bodyKey = QStringLiteral("mac_setup.extension.body");
                       c.buttonState = HalvoButtonState::loading;
                   },
                   [&](const Phase::Failed& failed) {
                       c.bodyKey = QStringLiteral("mac_setup.extension.body");
                       c.buttonKey = QStringLiteral("mac_setup.install.try_again");
                       // The introduction ends with a colon and a space, so the two are simply
                       // joined, as in "The tunnel service couldn't be turned on: Unknown error".
                       c.detail = macSetupText(QStringLiteral("mac_setup.extension.failed")) + failed.detail;
                   },
                   [&](const Phase::Intro&) { c.bodyKey = QStringLiteral("mac_setup.extension.body"); },
               },
               state.extensionPhase);
    return c;
}

} // namespace

MacSetupCard MacSetupCard::of(MacSetupStep step, const MacSetupFeature::State& state, bool isConnecting)
{
    MacSetupCard c;
    switch (step) {
    case MacSetupStep::networkExtension: c = extensionCard(state); break;
    case MacSetupStep::vpnConfiguration:
        c.icon = QStringLiteral("network.badge.shield.half.filled");
        c.titleKey = QStringLiteral("mac_setup.vpn.title");
        c.bodyKey = QStringLiteral("mac_setup.vpn.body");
        c.buttonKey = QStringLiteral("button.connect");
        c.buttonState = isConnecting ? HalvoButtonState::loading : HalvoButtonState::normal;
        c.press = Press::connect;
        break;
    case MacSetupStep::openAtLogin: {
        // With approval outstanding, registering again would not help, so text, button and press
        // target all switch together to opening the system's list.
        const bool approval = state.loginItemStatus == MacLoginItemStatus::requiresApproval;
        c.icon = QStringLiteral("power");
        c.titleKey = QStringLiteral("mac_setup.login.title");
        c.bodyKey = approval ? QStringLiteral("mac_ui.settings.login_needs_approval") : QStringLiteral("mac_setup.login.body");
        c.buttonKey = approval ? QStringLiteral("mac_ui.settings.open_login_items") : QStringLiteral("mac_setup.login.primary");
        c.press = approval ? Press::openLoginItemsTapped : Press::loginItemTapped;
        c.detail = state.loginItemError;
        break;
    }
    }
    // Set after the switch, because the extension case replaces the whole card.
    c.step = step;
    c.satisfied = state.isSatisfied(step);
    // Comes last so that it wins over what the step chose. A finished step keeps its texts but
    // shows a checkmark, and an old error or a running spinner disappears.
    if (c.satisfied) {
        c.icon = QStringLiteral("checkmark.circle.fill");
        c.buttonState = HalvoButtonState::disabled;
        c.detail.reset();
        c.showsLoader = false;
    }
    return c;
}

QVariantList MacSetupViewModel::cardsOf(const MacSetupFeature::State& state, bool isConnecting)
{
    // The order follows allMacSetupSteps. cardPressed uses the position in this list as an index
    // into the same array, so leaving out or reordering cards here would send presses to the wrong
    // step.
    QVariantList list;
    for (MacSetupStep step : allMacSetupSteps) {
        const MacSetupCard c = MacSetupCard::of(step, state, isConnecting);
        list << QVariantMap{
            {QStringLiteral("icon"), c.icon},
            {QStringLiteral("satisfied"), c.satisfied},
            {QStringLiteral("title"), macSetupText(c.titleKey)},
            {QStringLiteral("body"), macSetupText(c.bodyKey)},
            {QStringLiteral("detail"), c.detail.value_or(QString())},
            {QStringLiteral("buttonLabel"), macSetupText(c.buttonKey)},
            {QStringLiteral("buttonImage"), c.satisfied ? QStringLiteral("checkmark") : QString()},
            {QStringLiteral("buttonState"), static_cast<int>(c.buttonState)},
            {QStringLiteral("showsLoader"), c.showsLoader},
            {QStringLiteral("loaderLabel"), macSetupText(QStringLiteral("mac_setup.extension.waiting_a11y_label"))},
        };
    }
    return list;
}

MacSetupViewModel::MacSetupViewModel(ScopedStore<MacSetupFeature> store, QObject* parent) : StoreViewModel(std::move(store), parent)
{
    using M = MacSetupViewModel;
    // The cards also depend on isConnecting_, which the store knows nothing about. A change of it
    // therefore needs its own refresh.
    bind(viewValue<&M::cards_, &M::cardsChanged>([this](const State& s) { return cardsOf(s, isConnecting_); }),
         viewValue<&M::isPresented_, &M::isPresentedChanged>([](const State& s) { return s.isPresented; }),
         viewValue<&M::hasPendingSteps_, &M::hasPendingStepsChanged>([](const State& s) { return s.hasPendingSteps(); }));
}

void MacSetupViewModel::setConnecting(bool connecting)
{
    if (connecting == isConnecting_)
        return;
    // Must be assigned before refreshValues, which builds the cards from this field.
    isConnecting_ = connecting;
    emit isConnectingChanged();
    refreshValues();
}

void MacSetupViewModel::cardPressed(int index)
{
    // The state can be null and the index comes from the view, so both are checked before use.
    // With three steps, for example, only 0 to 2 pass.
    const State* state = store().state();
    if (!state || index < 0 || index >= static_cast<int>(allMacSetupSteps.size()))
        return;
    const MacSetupCard c = MacSetupCard::of(allMacSetupSteps[static_cast<std::size_t>(index)], *state, isConnecting_);
    // Only disabled stops the press. A loading extension button still sends its action, which the
    // reducer ignores while activating.
    if (c.buttonState == HalvoButtonState::disabled)
        return;
    // The login button decides by the status at the moment of the tap.
    switch (c.press) {
    case MacSetupCard::Press::extensionTapped: send(MacSetupFeature::ExtensionTapped{}); break;
    // Connecting is not an action of this feature, so the request goes out as a signal for the
    // owner to handle.
    case MacSetupCard::Press::connect: emit connectRequested(); break;
    case MacSetupCard::Press::loginItemTapped: send(MacSetupFeature::LoginItemTapped{}); break;
    case MacSetupCard::Press::openLoginItemsTapped: send(MacSetupFeature::OpenLoginItemsTapped{}); break;
    }
}

} // namespace halvo
