/*
 * Declares the state, actions and reducer behind the self-install window; nothing here touches the
 * disk or a process itself. A State is built from the install facts by initial, and reduce then
 * changes it in place for an Action and hands back an Effect for work to run. The window's texts
 * and buttons depend on phase alone, while facts and decision sit beside it in the state. The
 * types compare by value and can dump themselves.
 */
#pragma once

#include "services/util/app_install_location.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>

#include <variant>

namespace halvo {

// What the install window shows.
namespace MacInstallPhase {
// The detail text reaches the window as it stands, without a lookup by key.
struct Failed {
    QString detail;
    bool operator==(const Failed&) const = default;
    friend void dumpValue(Dumper& d, const Failed& v) { d.record("failed").field("detail", v.detail).end(); }
};
// The reason selects the window's variant: noWriteAccess offers to show the application in Finder,
// the other case offers to quit the running copy and install.
struct NeedsUser {
    AppInstallLocation::AskReason reason = AppInstallLocation::AskReason::noWriteAccess;
    bool operator==(const NeedsUser&) const = default;
    friend void dumpValue(Dumper& d, const NeedsUser& v) { d.record("needsUser").field("reason", v.reason).end(); }
};
struct Working {
    bool operator==(const Working&) const = default;
    friend void dumpValue(Dumper& d, const Working&) { d.record("working").end(); }
};
using Phase = std::variant<Failed, NeedsUser, Working>;
} // namespace MacInstallPhase

// The self-install window's feature: turns the install-location decision into the window's
// phase and carries it out; success ends with the application asked to terminate.
struct MacInstallFeature {
    struct State {
        AppInstallLocation::Facts facts;
        AppInstallLocation::Decision decision = AppInstallLocation::RunHere{};
        // Working has no buttons, so a State left at this default shows progress and takes no
        // button press.
        MacInstallPhase::Phase phase = MacInstallPhase::Working{};
        bool didStart = false;

        static State initial(AppInstallLocation::Facts facts);
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("MacInstallFeature::State")
                .field("facts", s.facts)
                .field("decision", s.decision)
                .field("phase", s.phase)
                .field("didStart", s.didStart)
                .end();
        }
    };

    // The event, not the phase of the same name: inside MacInstallFeature a plain Failed means
    // this action, and the window's state has to be written MacInstallPhase::Failed.
    struct Failed {
        QString detail;
        bool operator==(const Failed&) const = default;
        friend void dumpValue(Dumper& d, const Failed& v) { d.record("Failed").field("detail", v.detail).end(); }
    };
// Makes an action without data. The dump name is the stringized type name, so OnAppear dumps as
// "OnAppear" and the two cannot drift apart. A new action also has to be added to the Action
// variant below.
#define HALVO_INSTALL_ACTION(Name)                                                                                                 \
    struct Name {                                                                                                                  \
        bool operator==(const Name&) const = default;                                                                              \
        friend void dumpValue(Dumper& d, const Name&) { d.record(#Name).end(); }                                                   \
    };
    HALVO_INSTALL_ACTION(OnAppear)
    HALVO_INSTALL_ACTION(RetryTapped)
    HALVO_INSTALL_ACTION(QuitOlderTapped)
    HALVO_INSTALL_ACTION(RevealTapped)
    HALVO_INSTALL_ACTION(QuitTapped)
#undef HALVO_INSTALL_ACTION
    using Action = std::variant<Failed, OnAppear, RetryTapped, QuitOlderTapped, RevealTapped, QuitTapped>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

} // namespace halvo
