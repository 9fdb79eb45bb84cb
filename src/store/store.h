#pragma once

#include "store/dependencies.h"
#include "store/effect.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace halvo {

// Runs a feature on the main thread. send() reduces at once; actions sent while a reducer runs
// (by the reducer's own effects starting, or by an effect resuming) are queued and reduced in
// order afterwards, so a reducer is never re-entered. Observers hear of every reduced action.
// Destroying the store cancels every effect it started.
//
// A feature is `struct F { struct State; using Action = ...;
//   static Effect<Action> reduce(State&, const Action&, const Dependencies&); }`.
template<class Feature>
class Store {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;
    using Observer = std::function<void(const State&)>;

    Store(State initial, Dependencies dependencies)
        : core_(std::make_shared<Core>(std::move(initial), std::move(dependencies)))
    {
    }
    ~Store()
    {
        core_->stopAll.request_stop();
        core_->observers.clear();
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void send(Action action) { Core::enqueue(core_, std::move(action)); }

    const State& state() const { return core_->state; }
    const Dependencies& dependencies() const { return core_->dependencies; }

    // Called after every reduced action; returns a handle for unobserve().
    int observe(Observer observer)
    {
        core_->observers.emplace(++core_->nextObserver, std::move(observer));
        return core_->nextObserver;
    }
    void unobserve(int handle) { core_->observers.erase(handle); }

    int runningEffects() const { return core_->running; }
    std::vector<std::string> runningEffectIds() const { return core_->registry->runningIds(); }

private:
    struct Core {
        Core(State s, Dependencies d)
            : state(std::move(s))
            , dependencies(std::move(d))
        {
        }
        State state;
        Dependencies dependencies;
        std::deque<Action> queue;
        bool reducing = false;
        std::map<int, Observer> observers;
        int nextObserver = 0;
        int running = 0;
        std::stop_source stopAll;
        std::shared_ptr<EffectRegistry> registry = std::make_shared<EffectRegistry>();

        static void enqueue(const std::shared_ptr<Core>& core, Action action)
        {
            core->queue.push_back(std::move(action));
            if (core->reducing)
                return;
            core->reducing = true;
            while (!core->queue.empty()) {
                Action next = std::move(core->queue.front());
                core->queue.pop_front();
                Effect<Action> effect = Feature::reduce(core->state, next, core->dependencies);
                auto observers = core->observers;
                for (auto& [_, observer] : observers)
                    observer(core->state);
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
                        enqueue(c, std::move(a));
                },
                core->stopAll.get_token(), core->registry};
            ++core->running;
            co_await effect.start(std::move(env));
            --core->running;
        }
    };

    std::shared_ptr<Core> core_;
};

} // namespace halvo
