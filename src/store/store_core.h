#pragma once

#include "store/dependencies.h"
#include "store/effect.h"

#include <atomic>
#include <deque>
#include <memory>
#include <utility>

namespace halvo {

// Where an action came from: sent from outside the store, or by one of its effects.
enum class ActionOrigin { sent, effect };

namespace detail {
inline std::atomic<int> storeCoresAlive{0};
}

// How many store cores exist now: at the program's end, one still alive is held by something
// that outlived its owner (a suspended effect, most often).
inline int storeCoresAlive()
{
    return detail::storeCoresAlive.load();
}

// The reduce loop of a store, shared by Store and the test store so that both reduce, queue,
// start effects and recover from a throwing reducer alike. Actions are reduced in order, one
// at a time: an action sent while a reducer runs (by an observer, an effect starting or an
// effect resuming) is queued and reduced afterwards, so a reducer is never re-entered.
//
// `Hooks` is told of each reduction:
//   void willReduce(const State&, const Action&, ActionOrigin);  before the reducer runs
//   void didReduce(Action&&, ActionOrigin, const State&);        after it returned
// and, when it has `void effectFailed(const QString&)`, of effects that end by an error
// (otherwise those are logged).
template<class Feature, class Hooks>
class StoreCore {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;

    StoreCore(State initial, Dependencies deps) : state(std::move(initial)), dependencies(std::move(deps))
    {
        ++detail::storeCoresAlive;
    }
    ~StoreCore() { --detail::storeCoresAlive; }
    StoreCore(const StoreCore&) = delete;
    StoreCore& operator=(const StoreCore&) = delete;

    State state;
    Dependencies dependencies;
    Hooks hooks;
    std::shared_ptr<EffectRegistry> registry = std::make_shared<EffectRegistry>();

    int runningEffects() const { return running_; }

    // Stops every effect started so far; effects started later run normally.
    void cancelEffects()
    {
        stopAll_.request_stop();
        stopAll_ = std::stop_source();
    }

    // Reduces `action` now, or after the reduction in progress. A reducer that throws drops
    // the actions still queued and the exception reaches the caller whose send started the
    // loop; the store keeps reducing later sends.
    static void send(const std::shared_ptr<StoreCore>& core, Action action, ActionOrigin origin)
    {
        core->queue_.emplace_back(std::move(action), origin);
        if (core->reducing_)
            return;
        core->reducing_ = true;
        try {
            while (!core->queue_.empty()) {
                auto [next, from] = std::move(core->queue_.front());
                core->queue_.pop_front();
                core->hooks.willReduce(core->state, next, from);
                Effect<Action> effect = Feature::reduce(core->state, next, core->dependencies);
                core->hooks.didReduce(std::move(next), from, core->state);
                if (!effect.isNone())
                    track(core, std::move(effect));
            }
        } catch (...) {
            core->queue_.clear();
            core->reducing_ = false;
            throw;
        }
        core->reducing_ = false;
    }

private:
    static QCoro::Task<void> track(std::shared_ptr<StoreCore> core, Effect<Action> effect)
    {
        std::weak_ptr<StoreCore> weak = core;
        typename Effect<Action>::Env env{[weak](Action a) {
                                             if (auto c = weak.lock())
                                                 send(c, std::move(a), ActionOrigin::effect);
                                         },
                                         core->stopAll_.get_token(),
                                         core->registry,
                                         {}};
        if constexpr (requires(Hooks & h, const QString& what) { h.effectFailed(what); })
            env.onError = [weak](const QString& what) {
                if (auto c = weak.lock())
                    c->hooks.effectFailed(what);
            };
        ++core->running_;
        co_await effect.start(std::move(env));
        --core->running_;
    }

    std::deque<std::pair<Action, ActionOrigin>> queue_;
    bool reducing_ = false;
    int running_ = 0;
    std::stop_source stopAll_;
};

} // namespace halvo
