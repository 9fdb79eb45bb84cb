#pragma once

#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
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
        : core_(std::make_shared<Core>(std::move(initial), std::move(deps)))
        , dependencies(core_->dependencies)
        , created_(where)
    {
    }

    ~TestStore() { finish(created_); }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    const State& state() const { return core_->state; }

    void send(Action action, Expect expect = {}, std::source_location where = std::source_location::current())
    {
        drainEvents();
        if (!core_->received.empty()) {
            fail(where, QStringLiteral("Must handle %1 received action(s) before sending an action; next: %2")
                            .arg(core_->received.size())
                            .arg(dump(core_->received.front().action)));
            return;
        }
        Core::deliver(core_, std::move(action), true);
        check(core_->lastSent, expect, where);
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
            fail(where, QStringLiteral("Expected to receive %1, received %2").arg(Dumper::typeName(typeid(Alt)), dump(next->action)));
            return;
        }
        check(*next, expect, where);
    }

    void skipReceivedActions()
    {
        drainEvents();
        core_->received.clear();
    }

    // Cancels the effects still running (a never-ending stream, a long timer) as accepted.
    void skipInFlightEffects()
    {
        core_->stopAll.request_stop();
        core_->stopAll = std::stop_source();
        drainEvents();
    }

    // Checks that nothing is left over; the destructor calls it.
    void finish(std::source_location where = std::source_location::current())
    {
        if (finished_)
            return;
        finished_ = true;
        drainEvents();
        if (!core_->received.empty())
            fail(where, QStringLiteral("%1 received action(s) were not handled; first: %2")
                            .arg(core_->received.size())
                            .arg(dump(core_->received.front().action)));
        if (core_->running > 0) {
            QStringList ids;
            for (const auto& id : core_->registry->runningIds())
                ids << QString::fromStdString(id);
            fail(where, QStringLiteral("%1 effect(s) still running at the end of the test (ids: %2)")
                            .arg(core_->running)
                            .arg(ids.isEmpty() ? QStringLiteral("none") : ids.join(QStringLiteral(", "))));
        }
        core_->stopAll.request_stop();
        drainEvents();
    }

private:
    // Actions are reduced as they arrive, as the live store does; each reduction is kept so
    // that the test can check it afterwards.
    struct Transition {
        Action action;
        State before;
        State after;
    };

    struct Core {
        Core(State s, Dependencies d)
            : state(std::move(s))
            , dependencies(std::move(d))
        {
        }
        State state;
        Dependencies dependencies;
        std::deque<std::pair<Action, bool>> queue;
        bool reducing = false;
        std::optional<Transition> lastSent;
        std::deque<Transition> received;
        int running = 0;
        std::stop_source stopAll;
        std::shared_ptr<EffectRegistry> registry = std::make_shared<EffectRegistry>();

        static void deliver(const std::shared_ptr<Core>& core, Action action, bool sent)
        {
            core->queue.emplace_back(std::move(action), sent);
            if (core->reducing)
                return;
            core->reducing = true;
            while (!core->queue.empty()) {
                auto [next, wasSent] = std::move(core->queue.front());
                core->queue.pop_front();
                State before = core->state;
                Effect<Action> effect = Feature::reduce(core->state, next, core->dependencies);
                Transition t{std::move(next), std::move(before), core->state};
                if (wasSent)
                    core->lastSent = std::move(t);
                else
                    core->received.push_back(std::move(t));
                if (!effect.isNone())
                    track(core, std::move(effect));
            }
            core->reducing = false;
        }

        static QCoro::Task<void> track(std::shared_ptr<Core> core, Effect<Action> effect)
        {
            std::weak_ptr<Core> weak = core;
            typename Effect<Action>::Env env{
                [weak](Action a) {
                    if (auto c = weak.lock())
                        deliver(c, std::move(a), false);
                },
                core->stopAll.get_token(), core->registry,
                [](const QString& what) { ADD_FAILURE() << "An effect ended by an error: " << what.toStdString(); }};
            ++core->running;
            co_await effect.start(std::move(env));
            --core->running;
        }
    };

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
        if (core_->received.empty()) {
            fail(where, QStringLiteral("Expected to receive %1, but no action was received").arg(wanted));
            return std::nullopt;
        }
        Transition next = std::move(core_->received.front());
        core_->received.pop_front();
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
