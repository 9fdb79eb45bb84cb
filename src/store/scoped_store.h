#pragma once

#include "store/store.h"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace halvo {

// Ends an observation when destroyed (or on cancel()).
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> end) : end_(std::move(end)) {}
    Observation(Observation&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    Observation& operator=(Observation&& other) noexcept
    {
        if (this != &other) {
            cancel();
            end_ = std::exchange(other.end_, {});
        }
        return *this;
    }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { cancel(); }

    void cancel()
    {
        if (auto end = std::exchange(end_, {}))
            end();
    }

private:
    std::function<void()> end_;
};

// What a view holds of a store: the whole store, or a child feature's slice of it (the child's
// state read from the parent's by a getter, the child's actions embedded into the parent's).
// It never keeps the store alive: once the store is gone, state() is null, sends are dropped
// and observers hear nothing more. A slice that is absent (an optional child, another case of
// a destination) reads as null too; observers hear only while it is present.
template<class Feature>
class ScopedStore {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;
    using Observer = std::function<void(const State&)>;

    // Not explicit: a store is its own whole scope.
    ScopedStore(Store<Feature>& store) : source_(std::make_shared<RootSource>(store.core_)) {}

    const State* state() const { return source_->state(); }
    void send(Action action) const { source_->send(std::move(action)); }

    // Calls `observer` with the slice after every action the store reduces while it is present.
    [[nodiscard]] Observation observe(Observer observer) const { return source_->observe(std::move(observer)); }

    // The child feature `Child`'s slice of this one. `get` maps this state to the child's,
    // as a reference or member pointer, or a pointer that is null while the child is absent;
    // `embed` maps a child action to one of this feature's.
    template<class Child, class Get, class Embed>
    ScopedStore<Child> scope(Get get, Embed embed) const
    {
        using Got = std::invoke_result_t<const Get&, const State&>;
        static_assert(std::is_lvalue_reference_v<Got> || std::is_pointer_v<Got>,
                      "the getter must return the child state by reference or pointer, not a copy");
        static_assert(std::is_convertible_v<std::invoke_result_t<const Embed&, typename Child::Action>, Action>,
                      "the embedding must turn a child action into one of the parent's");
        return ScopedStore<Child>(std::make_shared<typename ScopedStore<Child>::template ChildSource<Feature, Get, Embed>>(
            *this, std::move(get), std::move(embed)));
    }

private:
    template<class>
    friend class ScopedStore;

    struct Source {
        virtual ~Source() = default;
        virtual const State* state() const = 0;
        virtual void send(Action action) = 0;
        virtual Observation observe(Observer observer) = 0;
    };

    struct RootSource final : Source {
        using Core = typename Store<Feature>::Core;
        explicit RootSource(const std::shared_ptr<Core>& c) : core(c) {}
        const State* state() const override
        {
            auto c = core.lock();
            return c ? &c->state : nullptr;
        }
        void send(Action action) override
        {
            if (auto c = core.lock())
                Core::send(c, std::move(action), ActionOrigin::sent);
        }
        Observation observe(Observer observer) override
        {
            auto c = core.lock();
            if (!c)
                return {};
            const int handle = c->hooks.add(std::move(observer));
            return Observation([weak = core, handle] {
                if (auto c = weak.lock())
                    c->hooks.remove(handle);
            });
        }
        std::weak_ptr<Core> core;
    };

    template<class Parent, class Get, class Embed>
    struct ChildSource final : Source {
        using ParentState = typename Parent::State;
        ChildSource(ScopedStore<Parent> p, Get g, Embed e) : parent(std::move(p)), get(std::move(g)), embed(std::move(e)) {}
        static const State* slice(const Get& get, const ParentState& state)
        {
            if constexpr (std::is_pointer_v<std::invoke_result_t<const Get&, const ParentState&>>)
                return std::invoke(get, state);
            else
                return &std::invoke(get, state);
        }
        const State* state() const override
        {
            const ParentState* p = parent.state();
            return p ? slice(get, *p) : nullptr;
        }
        void send(Action action) override { parent.send(std::invoke(embed, std::move(action))); }
        Observation observe(Observer observer) override
        {
            return parent.observe([get = get, observer = std::move(observer)](const ParentState& p) {
                if (const State* s = slice(get, p))
                    observer(*s);
            });
        }
        ScopedStore<Parent> parent;
        Get get;
        Embed embed;
    };

    explicit ScopedStore(std::shared_ptr<Source> source) : source_(std::move(source)) {}

    std::shared_ptr<Source> source_;
};

} // namespace halvo
