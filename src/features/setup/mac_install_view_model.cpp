/*
 * Turns the install phase into text keys and buttons, and keeps the window's properties in step
 * with the store. MacInstallContent::of is the one table for this: the property bindings and press
 * both go through it, so a label and the action behind it come from the same entry. Button
 * position carries meaning here, with index 0 for cancel and index 1 for the default. A press goes
 * back to the store as an action and changes no property directly.
 */
#include "features/setup/mac_install_view_model.h"

#include "features/setup/mac_setup_texts.h"
#include "store/overloaded.h"

namespace halvo {

using F = MacInstallFeature;

// The visitor has one lambda for each phase and no catch-all, so a phase added to the variant does
// not compile until it gets its content here.
MacInstallContent MacInstallContent::of(const MacInstallPhase::Phase& phase)
{
    return std::visit(
        Overloaded{
            [](const MacInstallPhase::Working&) {
                // The empty button list is also the signal for progress: the working property is
                // true exactly when there are no buttons.
                return MacInstallContent{
                    QStringLiteral("mac_setup.install.title"), QStringLiteral("mac_setup.install.body"), std::nullopt, {}};
            },
            [](const MacInstallPhase::Failed& failed) {
                // Shares the body text with Working; the title, the detail and the buttons tell
                // the two apart.
                return MacInstallContent{QStringLiteral("mac_setup.install.failed_title"),
                                         QStringLiteral("mac_setup.install.body"),
                                         failed.detail,
                                         {{QStringLiteral("mac_setup.install.quit"), F::QuitTapped{}},
                                          {QStringLiteral("mac_setup.install.try_again"), F::RetryTapped{}}}};
            },
            [](const MacInstallPhase::NeedsUser& needs) {
                // Trying again is not offered here: the second button reveals the application so
                // that the user can move it by hand.
                if (needs.reason == AppInstallLocation::AskReason::noWriteAccess)
                    return MacInstallContent{QStringLiteral("mac_setup.install.no_access_title"),
                                             QStringLiteral("mac_setup.install.no_access_body"),
                                             std::nullopt,
                                             {{QStringLiteral("mac_setup.install.quit"), F::QuitTapped{}},
                                              {QStringLiteral("mac_setup.install.show_in_finder"), F::RevealTapped{}}}};
                // Any other reason ends up here, so a new AskReason would show the running-copy
                // texts until it gets its own branch. Cancel sends QuitTapped, the same action as
                // the quit buttons above.
                return MacInstallContent{QStringLiteral("mac_setup.install.running_title"),
                                         QStringLiteral("mac_setup.install.running_body"),
                                         std::nullopt,
                                         {{QStringLiteral("common.cancel"), F::QuitTapped{}},
                                          {QStringLiteral("mac_setup.install.quit_and_install"), F::QuitOlderTapped{}}}};
            },
        },
        phase);
}

namespace {

// An index past the end gives an empty label. While working there are no buttons, so both labels
// are empty; in the other phases 0 and 1 both exist.
QString buttonLabel(const F::State& s, std::size_t index)
{
    const auto content = MacInstallContent::of(s.phase);
    return index < content.buttons.size() ? macSetupText(content.buttons[index].key) : QString();
}

} // namespace

// Each viewValue ties a field and its change signal to a function of the state. The functions read
// only s.phase, so other state changes leave the results as they were.
MacInstallViewModel::MacInstallViewModel(ScopedStore<F> store, QObject* parent) : StoreViewModel(std::move(store), parent)
{
    using M = MacInstallViewModel;
    bind(viewValue<&M::title_, &M::titleChanged>(
             [](const State& s) { return macSetupText(MacInstallContent::of(s.phase).titleKey); }),
         viewValue<&M::message_, &M::messageChanged>(
             [](const State& s) { return macSetupText(MacInstallContent::of(s.phase).messageKey); }),
         viewValue<&M::detail_, &M::detailChanged>(
             [](const State& s) { return MacInstallContent::of(s.phase).detail.value_or(QString()); }),
         viewValue<&M::working_, &M::workingChanged>([](const State& s) { return MacInstallContent::of(s.phase).buttons.empty(); }),
         viewValue<&M::cancelLabel_, &M::cancelLabelChanged>([](const State& s) { return buttonLabel(s, 0); }),
         viewValue<&M::defaultLabel_, &M::defaultLabelChanged>([](const State& s) { return buttonLabel(s, 1); }));
}

// Looks the button up in the state at the moment of the press, not in the labels last shown. A
// press that arrives after the phase went back to Working finds no button and does nothing.
void MacInstallViewModel::press(std::size_t index)
{
    const State* state = store().state();
    if (!state)
        return;
    // A local copy, so the action does not depend on the phase staying the same while it is being
    // sent.
    const auto content = MacInstallContent::of(state->phase);
    if (index < content.buttons.size())
        send(content.buttons[index].action);
}

} // namespace halvo
