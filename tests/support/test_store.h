#pragma once

#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <source_location>

namespace halvo::test {

// Drives a feature's reducer exhaustively. Every send and receive states the expected change of
// state (a function that edits a copy of the state before the action); any difference fails
// the test with a diff. Actions that effects send must be received, in order; at the end no
// received action may be left over and no effect may still run, unless the test says so with
// skipReceivedActions() or skipInFlightEffects().
template<class Feature>
class TestStore {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;
    using Expect = std::function<void(State&)>;

    explicit TestStore(State initial, Dependencies dependencies = Dependencies::testing())
        : dependencies(std::move(dependencies))
        , state_(std::move(initial))
    {
    }

    ~TestStore() { finish(); }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    const State& state() const { return state_; }

    void send(Action action, Expect expect = {}, std::source_location where = std::source_location::current())
    {
        drainEvents();
        if (!core_->received.empty()) {
            fail(where, QStringLiteral("Must handle %1 received action(s) before sending an action; next: %2")
                            .arg(core_->received.size())
                            .arg(dump(core_->received.front())));
            return;
        }
        reduce(std::move(action), expect, where);
    }

    // Receives the next action an effect sent; it must equal `expected`.
    void receive(const Action& expected, Expect expect = {}, std::source_location where = std::source_location::current())
    {
        auto next = takeReceived(where, dump(expected));
        if (!next)
            return;
        if (!(*next == expected)) {
            fail(where, QStringLiteral("Received an unexpected action:\n%1").arg(dumpDiff(dump(expected), dump(*next))));
            return;
        }
        reduce(std::move(*next), expect, where);
    }

    // Receives the next action an effect sent, of the alternative `Alt` whatever its payload.
    template<class Alt>
    void receive(Expect expect = {}, std::source_location where = std::source_location::current())
    {
        auto next = takeReceived(where, Dumper::typeName(typeid(Alt)));
        if (!next)
            return;
        if (!std::holds_alternative<Alt>(*next)) {
            fail(where, QStringLiteral("Expected to receive %1, received %2").arg(Dumper::typeName(typeid(Alt)), dump(*next)));
            return;
        }
        reduce(std::move(*next), expect, where);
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
                            .arg(dump(core_->received.front())));
        if (core_->running > 0) {
            QStringList ids;
            for (const auto& id : core_->registry->runningIds())
                ids << QString::fromStdString(id);
            fail(where, QStringLiteral("%1 effect(s) still running at the end of the test (ids: %2)")
                            .arg(core_->running)
                            .arg(ids.join(QStringLiteral(", "))));
        }
        core_->stopAll.request_stop();
        drainEvents();
    }

    Dependencies dependencies;

private:
    struct Core {
        std::deque<Action> received;
        int running = 0;
        std::stop_source stopAll;
        std::shared_ptr<EffectRegistry> registry = std::make_shared<EffectRegistry>();
    };

    static void fail(const std::source_location& where, const QString& message)
    {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message.toStdString();
    }

    std::optional<Action> takeReceived(const std::source_location& where, const QString& wanted)
    {
        drainEvents();
        if (core_->received.empty()) {
            fail(where, QStringLiteral("Expected to receive %1, but no action was received").arg(wanted));
            return std::nullopt;
        }
        Action next = std::move(core_->received.front());
        core_->received.pop_front();
        return next;
    }

    void reduce(Action action, const Expect& expect, const std::source_location& where)
    {
        State expected = state_;
        Effect<Action> effect = Feature::reduce(state_, action, dependencies);
        if (expect)
            expect(expected);
        if (!(expected == state_)) {
            fail(where, QStringLiteral("State after %1 differs from the expectation (- expected, + actual):\n%2")
                            .arg(dump(action), dumpDiff(dump(expected), dump(state_))));
        }
        if (!effect.isNone())
            track(core_, std::move(effect));
        drainEvents();
    }

    static QCoro::Task<void> track(std::shared_ptr<Core> core, Effect<Action> effect)
    {
        std::weak_ptr<Core> weak = core;
        typename Effect<Action>::Env env{
            [weak](Action a) {
                if (auto c = weak.lock())
                    c->received.push_back(std::move(a));
            },
            core->stopAll.get_token(), core->registry};
        ++core->running;
        co_await effect.start(std::move(env));
        --core->running;
    }

    State state_;
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
    bool finished_ = false;
};

} // namespace halvo::test
