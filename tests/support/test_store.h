#pragma once

#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/store_core.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>

namespace halvo::test {

// Drives a feature's reducer exhaustively. Every send and receive states the expected change of
// state (a function that edits a copy of the state before the action); any difference fails
// the test with a diff. Actions that effects send are reduced when they arrive, as in the live
// store, and must then be received, in order; at the end no received action may be left over
// and no effect may still run, unless the test says so with skipReceivedActions() or
// skipInFlightEffects(). An effect that ends by an error fails the test.
template<class Feature>
class TestStore {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;
    using Expect = std::function<void(State&)>;

    explicit TestStore(State initial, Dependencies deps = Dependencies::testing(),
                       std::source_location where = std::source_location::current())
        : core_(std::make_shared<Core>(std::move(initial), std::move(deps))), dependencies(core_->dependencies), created_(where)
    {
    }

    ~TestStore() { finish(created_); }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    const State& state() const { return core_->state; }

    // A reducer that throws is treated as in the live store: the exception reaches the caller.
    void send(Action action, Expect expect = {}, std::source_location where = std::source_location::current())
    {
        drainEvents();
        if (!recorder().received.empty()) {
            fail(where, QStringLiteral("Must handle %1 received action(s) before sending an action; next: %2")
                            .arg(recorder().received.size())
                            .arg(dump(recorder().received.front().action)));
            return;
        }
        recorder().lastSent.reset();
        Core::send(core_, std::move(action), ActionOrigin::sent);
        check(recorder().lastSent, expect, where);
        drainEvents();
    }

    // Receives the next action an effect sent; it must equal `expected`.
    void receive(const Action& expected, Expect expect = {}, std::source_location where = std::source_location::current())
    {
        auto next = takeReceived(where, dump(expected));
        if (!next)
            return;
        if (!(next->action == expected)) {
            fail(where, QStringLiteral("Received an unexpected action:\n%1").arg(dumpDiff(dump(expected), dump(next->action))));
            return;
        }
        check(*next, expect, where);
    }

    // Receives the next action an effect sent, of the alternative `Alt` whatever its payload.
    template<class Alt>
    void receive(Expect expect = {}, std::source_location where = std::source_location::current())
    {
        auto next = takeReceived(where, Dumper::typeName(typeid(Alt)));
        if (!next)
            return;
        if (!std::holds_alternative<Alt>(next->action)) {
            fail(where,
                 QStringLiteral("Expected to receive %1, received %2").arg(Dumper::typeName(typeid(Alt)), dump(next->action)));
            return;
        }
        check(*next, expect, where);
    }

    void skipReceivedActions()
    {
        drainEvents();
        recorder().received.clear();
    }

    // Cancels the effects still running (a never-ending stream, a long timer) as accepted.
    void skipInFlightEffects()
    {
        core_->cancelEffects();
        drainEvents();
    }

    // Checks that nothing is left over; the destructor calls it.
    void finish(std::source_location where = std::source_location::current())
    {
        if (finished_)
            return;
        finished_ = true;
        drainEvents();
        if (!recorder().received.empty())
            fail(where, QStringLiteral("%1 received action(s) were not handled; first: %2")
                            .arg(recorder().received.size())
                            .arg(dump(recorder().received.front().action)));
        if (core_->runningEffects() > 0) {
            QStringList ids;
            for (const auto& id : core_->registry->runningIds())
                ids << QString::fromStdString(id);
            fail(where, QStringLiteral("%1 effect(s) still running at the end of the test (ids: %2)")
                            .arg(core_->runningEffects())
                            .arg(ids.isEmpty() ? QStringLiteral("none") : ids.join(QStringLiteral(", "))));
        }
        core_->cancelEffects();
        drainEvents();
    }

private:
    // Actions are reduced as they arrive, by the live store's own loop; each reduction is kept
    // so that the test can check it afterwards.
    struct Transition {
        Action action;
        State before;
        State after;
    };

    struct Recorder {
        std::optional<State> before;
        std::optional<Transition> lastSent;
        std::deque<Transition> received;

        void willReduce(const State& state, const Action&, ActionOrigin) { before = state; }
        void didReduce(Action&& action, ActionOrigin origin, const State& state)
        {
            Transition t{std::move(action), std::move(*before), state};
            before.reset();
            if (origin == ActionOrigin::sent)
                lastSent = std::move(t);
            else
                received.push_back(std::move(t));
        }
        void effectFailed(const QString& what) { ADD_FAILURE() << "An effect ended by an error: " << what.toStdString(); }
    };
    using Core = StoreCore<Feature, Recorder>;

    Recorder& recorder() { return core_->hooks; }

    static void fail(const std::source_location& where, const QString& message)
    {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message.toStdString();
    }

    void check(const std::optional<Transition>& t, const Expect& expect, const std::source_location& where)
    {
        if (!t)
            return;
        State expected = t->before;
        if (expect)
            expect(expected);
        if (!(expected == t->after))
            fail(where, QStringLiteral("State after %1 differs from the expectation (- expected, + actual):\n%2")
                            .arg(dump(t->action), dumpDiff(dump(expected), dump(t->after))));
    }

    std::optional<Transition> takeReceived(const std::source_location& where, const QString& wanted)
    {
        drainEvents();
        if (recorder().received.empty()) {
            fail(where, QStringLiteral("Expected to receive %1, but no action was received").arg(wanted));
            return std::nullopt;
        }
        Transition next = std::move(recorder().received.front());
        recorder().received.pop_front();
        return next;
    }

    std::shared_ptr<Core> core_;

public:
    // The dependencies the reducer sees; set values before sending. Effects copy what they use.
    Dependencies& dependencies;

private:
    std::source_location created_;
    bool finished_ = false;
};

} // namespace halvo::test
