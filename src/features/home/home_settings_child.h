#pragma once

// Stand-in for the account and security settings feature: only what Home reads and inspects, and
// a reduce that changes nothing. The settings feature replaces this file's types when it lands
// (HomeSettingsFeature then names it).

#include "features/welcome/welcome_feature.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <variant>

namespace halvo {

// Why an account-key change did not go through.
struct KeyRotationFailure {
    enum class Kind { changedTooRecently, notChanged, rateLimited, accountSuspended };
    Kind kind = Kind::notChanged;
    std::int64_t hours = 0; // changedTooRecently only
    friend bool operator==(const KeyRotationFailure&, const KeyRotationFailure&) = default;
    friend void dumpValue(Dumper& d, const KeyRotationFailure& f)
    {
        d.record(QStringLiteral("KeyRotationFailure"))
            .field(QStringLiteral("kind"), f.kind)
            .field(QStringLiteral("hours"), f.hours)
            .end();
    }
};

// An account-key change in progress, and the failure not yet told to the user.
struct KeyRotationAttempt {
    bool isInFlight = false;
    std::optional<KeyRotationFailure> untold;
    friend bool operator==(const KeyRotationAttempt&, const KeyRotationAttempt&) = default;
    friend void dumpValue(Dumper& d, const KeyRotationAttempt& a)
    {
        d.record(QStringLiteral("KeyRotationAttempt"))
            .field(QStringLiteral("isInFlight"), a.isInFlight)
            .field(QStringLiteral("untold"), a.untold)
            .end();
    }
};

struct SettingsStandInFeature {
    struct State {
        std::optional<KeyRotationAttempt> keyRotation;
        std::optional<KeyRotationFailure> keyRotationFailure;
        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("SettingsFeature::State"))
                .field(QStringLiteral("keyRotation"), s.keyRotation)
                .field(QStringLiteral("keyRotationFailure"), s.keyRotationFailure)
                .end();
        }
    };

    // A result without a value: success, or the failure's description.
    struct DeleteAccountResult {
        std::optional<QString> failure;
        friend bool operator==(const DeleteAccountResult&, const DeleteAccountResult&) = default;
    };
    // The pending key on success, or the failure's description.
    struct KeyChangePrepared {
        std::variant<QString, QString> result; // index 0: the pending key, 1: the failure
        bool succeeded() const { return result.index() == 0; }
        friend bool operator==(const KeyChangePrepared&, const KeyChangePrepared&) = default;
    };
    struct KeyChangeConfirmFinished {
        KeyChangeConfirmOutcome outcome = KeyChangeConfirmOutcome::nothingPending;
        friend bool operator==(const KeyChangeConfirmFinished&, const KeyChangeConfirmFinished&) = default;
    };
    struct SignOutConfirmed {
        friend bool operator==(SignOutConfirmed, SignOutConfirmed) = default;
    };
    using Action = std::variant<DeleteAccountResult, KeyChangePrepared, KeyChangeConfirmFinished, SignOutConfirmed>;

    static Effect<Action> reduce(State&, const Action&, const Dependencies&) { return Effect<Action>::none(); }
};

inline void dumpValue(Dumper& d, const SettingsStandInFeature::KeyChangeConfirmFinished& a)
{
    d.record(QStringLiteral("keyChangeConfirmFinished")).field(QStringLiteral("outcome"), a.outcome).end();
}

// The settings feature as Home runs it.
using HomeSettingsFeature = SettingsStandInFeature;

} // namespace halvo
