#pragma once

#include "store/store_core.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

template<class Feature>
class ScopedStore;

// The observers of a live store, told of every reduced action. An observer may observe,
// unobserve (itself or another) or destroy the store while it is being told.
template<class State>
class StoreObservers {
public:
    using Observer = std::function<void(const State&)>;

    int add(Observer observer)
    {
        entries_.emplace(++next_, Entry{std::move(observer)});
        return next_;
    }
    void remove(int handle)
    {
        auto it = entries_.find(handle);
        if (it == entries_.end())
            return;
        // The observer being told may be this one: keep it alive until the round ends.
        if (notifying_ > 0) {
            it->second.removed = true;
            swept_ = true;
        } else {
            entries_.erase(it);
        }
    }
    void clear()
    {
        if (notifying_ == 0) {
            entries_.clear();
            return;
        }
        for (auto& [_, entry] : entries_)
            entry.removed = true;
        swept_ = true;
    }

    template<class Action, class Origin>
    void willReduce(const State&, const Action&, Origin)
    {
    }
    template<class Action, class Origin>
    void didReduce(Action&&, Origin, const State& state)
    {
        ++notifying_;
        // Observers added while this round runs hear from the next action on.
        const int last = next_;
        for (auto it = entries_.begin(); it != entries_.end() && it->first <= last; ++it) {
            if (!it->second.removed)
                it->second.observer(state);
        }
        if (--notifying_ == 0 && swept_) {
            std::erase_if(entries_, [](const auto& e) { return e.second.removed; });
            swept_ = false;
        }
    }

private:
    struct Entry {
        Observer observer;
        bool removed = false;
    };
    std::map<int, Entry> entries_;
    int next_ = 0;
    int notifying_ = 0;
    bool swept_ = false;
};

// Runs a feature on the main thread. send() reduces at once; actions sent while a reducer runs
// (by the reducer's own effects starting, or by an effect resuming) are queued and reduced in
// order afterwards, so a reducer is never re-entered. Observers hear of every reduced action.
// A reducer that throws drops the queued actions and the exception reaches the sender; later
// sends are reduced as usual. Destroying the store cancels every effect it started.
//
// A feature is `struct F { struct State; using Action = ...;
//   static Effect<Action> reduce(State&, const Action&, const Dependencies&); }`.
template<class Feature>
class Store {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;
    using Observer = std::function<void(const State&)>;

    Store(State initial, Dependencies dependencies) : core_(std::make_shared<Core>(std::move(initial), std::move(dependencies))) {}
    ~Store()
    {
        core_->cancelEffects();
        core_->hooks.clear();
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void send(Action action)
    {
        auto core = core_; // an observer may destroy the store
        Core::send(core, std::move(action), ActionOrigin::sent);
    }

    const State& state() const { return core_->state; }
    const Dependencies& dependencies() const { return core_->dependencies; }

    // Called after every reduced action; returns a handle for unobserve().
    int observe(Observer observer) { return core_->hooks.add(std::move(observer)); }
    void unobserve(int handle) { core_->hooks.remove(handle); }

    // Stops every effect started so far; their frames end on the loop's next turns, and
    // runningEffects() falls to zero once they have. Effects started later run normally.
    void cancelEffects() { core_->cancelEffects(); }
    int runningEffects() const { return core_->runningEffects(); }
    std::vector<std::string> runningEffectIds() const { return core_->registry->runningIds(); }

private:
    using Core = StoreCore<Feature, StoreObservers<State>>;
    template<class>
    friend class ScopedStore;

    std::shared_ptr<Core> core_;
};

} // namespace halvo
