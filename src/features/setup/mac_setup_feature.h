/*
 * Declares the state, actions and effect names of the permissions flow, with a small dependency
 * that reports when the application becomes active. The view reads State and sends actions; reduce
 * is the one entry point that turns an action into a state change and an effect. Step progress is
 * saved through the client, while the activation phase, the login item status and the profile flag
 * are learned anew in each run. The types define equality and a dump, so states and actions can be
 * compared and printed.
 */
#pragma once

#include "features/setup/mac_setup_client.h"
#include "services/vpn/vpn_core.h"
#include "shared/vpn_service.h"
#include "store/async_stream.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>

#include <map>
#include <optional>
#include <variant>

namespace halvo {

// The application becoming active (a window of it takes the focus).
struct ApplicationActivity {
    // Each call of the live version makes a new stream with its own connection to the application.
    std::function<AsyncStream<bool>()> becameActive;

    static ApplicationActivity liveValue();
    static ApplicationActivity placeholder();
};

// Where the tunnel service's activation stands; lives only in memory.
namespace MacExtensionPhase {
// The only phase with data: detail is the error text that the card shows after its own
// introduction.
struct Failed {
    QString detail;
    bool operator==(const Failed&) const = default;
    friend void dumpValue(Dumper& d, const Failed& v) { d.record("failed").field("detail", v.detail).end(); }
};
// These phases carry no data, so two values of the same one are equal and the type alone tells
// them apart. The second argument is the name used in dumps.
#define HALVO_EXTENSION_PHASE(Name, text)                                                                                          \
    struct Name {                                                                                                                  \
        bool operator==(const Name&) const = default;                                                                              \
        friend void dumpValue(Dumper& d, const Name&) { d.record(text).end(); }                                                    \
    };
HALVO_EXTENSION_PHASE(Intro, "intro")
HALVO_EXTENSION_PHASE(Activating, "activating")
HALVO_EXTENSION_PHASE(WaitingForApproval, "waitingForApproval")
HALVO_EXTENSION_PHASE(RestartRequired, "restartRequired")
#undef HALVO_EXTENSION_PHASE
using Phase = std::variant<Failed, Intro, Activating, WaitingForApproval, RestartRequired>;
} // namespace MacExtensionPhase

// The permissions flow the panel shows after sign-in: the tunnel service, the VPN configuration
// and opening at login, with the user's progress kept per step.
struct MacSetupFeature {
    // Names under which the effects run, so that a later action can cancel them. The recheck needs
    // this most, since its loop does not end by itself.
    static constexpr const char* appActiveId = "mac_setup.appActive";
    static constexpr const char* vpnStatusId = "mac_setup.vpnStatus";
    static constexpr const char* activateId = "mac_setup.activate";
    static constexpr const char* recheckId = "mac_setup.recheck";

    struct State {
        // A missing entry is not the same as pending: it does not open the screen, but an
        // unsatisfied step without one still counts in hasPendingSteps.
        std::map<MacSetupStep, MacSetupProgress> progress;
        bool isPresented = false;
        // Intro has to be named here, because a default-constructed variant holds its first
        // alternative, which is Failed.
        MacExtensionPhase::Phase extensionPhase = MacExtensionPhase::Intro{};
        // True from the start of a request until its ActivationFinished. It is separate from the
        // phase because rechecks run while the phase stays WaitingForApproval.
        bool isCheckingExtension = false;
        // The status as last read, not a live value. It is refreshed at launch, on app activation,
        // when the panel appears and after registering.
        MacLoginItemStatus loginItemStatus = MacLoginItemStatus::notEnabled;
        // Set when registering fails; cleared by a successful registration and by closing or
        // reopening the screen through its actions.
        std::optional<QString> loginItemError;
        // Empty until the first VPN status arrives. The reducer uses this to tell the first status
        // from later ones.
        std::optional<bool> isProfileInstalled;
        bool didLaunch = false;

        // Whether the step holds as far as the state knows, which can differ from its recorded
        // progress: a login item that was switched off is done but no longer satisfied.
        bool isSatisfied(MacSetupStep step) const;
        // True if some step is neither satisfied nor recorded as done, including the ones put off
        // for later.
        bool hasPendingSteps() const;
        // Its progress entry is present and pending, and it is not satisfied.
        bool needsAttention(MacSetupStep step) const;

        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("MacSetupFeature::State")
                .field("progress", s.progress)
                .field("isPresented", s.isPresented)
                .field("extensionPhase", s.extensionPhase)
                .field("isCheckingExtension", s.isCheckingExtension)
                .field("loginItemStatus", s.loginItemStatus)
                .field("loginItemError", s.loginItemError)
                .field("isProfileInstalled", s.isProfileInstalled)
                .field("didLaunch", s.didLaunch)
                .end();
        }
    };

    struct VpnStatusChanged {
        VpnStatus status = VpnStatus::invalid;
        bool operator==(const VpnStatusChanged&) const = default;
        friend void dumpValue(Dumper& d, const VpnStatusChanged& v)
        {
            d.record("VpnStatusChanged").field("status", v.status).end();
        }
    };
    struct PanelVisibilityChanged {
        bool visible = false;
        bool operator==(const PanelVisibilityChanged&) const = default;
        friend void dumpValue(Dumper& d, const PanelVisibilityChanged& v)
        {
            d.record("PanelVisibilityChanged").field("visible", v.visible).end();
        }
    };
    // The activation's result, or the description of its error.
    struct ActivationFinished {
        // Empty on failure. The reducer decides by this field and not by the error text.
        std::optional<SystemExtensionActivationResult> result;
        QString error;
        bool operator==(const ActivationFinished&) const = default;
        friend void dumpValue(Dumper& d, const ActivationFinished& v)
        {
            d.record("ActivationFinished").field("result", v.result).field("error", v.error).end();
        }
    };
// The dump name is made from the type name by the preprocessor, so renaming an action also changes
// its dumped form.
#define HALVO_SETUP_ACTION(Name)                                                                                                   \
    struct Name {                                                                                                                  \
        bool operator==(const Name&) const = default;                                                                              \
        friend void dumpValue(Dumper& d, const Name&) { d.record(#Name).end(); }                                                   \
    };
    HALVO_SETUP_ACTION(Launched)
    HALVO_SETUP_ACTION(ResumeTapped)
    HALVO_SETUP_ACTION(ContinueTapped)
    HALVO_SETUP_ACTION(ExtensionTapped)
    HALVO_SETUP_ACTION(LoginItemTapped)
    HALVO_SETUP_ACTION(OpenLoginItemsTapped)
    HALVO_SETUP_ACTION(AppBecameActive)
    HALVO_SETUP_ACTION(RecheckTick)
#undef HALVO_SETUP_ACTION
    using Action =
        std::variant<VpnStatusChanged, PanelVisibilityChanged, ActivationFinished, Launched, ResumeTapped, ContinueTapped,
                     ExtensionTapped, LoginItemTapped, OpenLoginItemsTapped, AppBecameActive, RecheckTick>;

    // Keeps nothing between calls: everything it remembers is in state, and what it needs from
    // outside comes from deps.
    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

} // namespace halvo
