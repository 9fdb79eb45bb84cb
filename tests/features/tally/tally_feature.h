#pragma once

#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>

#include <variant>

// A feature used only by the tests, in the shape every feature takes: a counter held under a
// limit, with the limit as an embedded child feature.
namespace halvo::test {

struct LimitFeature {
    struct State {
        int limit = 3;
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s) { d.record("LimitFeature::State").field("limit", s.limit).end(); }
    };
    struct Raise {
        bool operator==(const Raise&) const = default;
    };
    struct Lower {
        bool operator==(const Lower&) const = default;
    };
    using Action = std::variant<Raise, Lower>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

struct TallyFeature {
    struct State {
        int count = 0;
        QString note; // kept by the feature, not shown by its view
        LimitFeature::State limit;
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("TallyFeature::State").field("count", s.count).field("note", s.note).field("limit", s.limit).end();
        }
    };
    struct Increment {
        bool operator==(const Increment&) const = default;
    };
    struct Decrement {
        bool operator==(const Decrement&) const = default;
    };
    struct SetNote {
        QString text;
        bool operator==(const SetNote&) const = default;
    };
    struct Limit {
        LimitFeature::Action action;
        bool operator==(const Limit&) const = default;
    };
    using Action = std::variant<Increment, Decrement, SetNote, Limit>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

} // namespace halvo::test
