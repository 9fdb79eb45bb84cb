#pragma once

#include "store/scoped_store.h"
#include "store/view_hold.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvo {

template<class Member>
struct ViewMember;
template<class Class, class T>
struct ViewMember<T Class::*> {
    using Owner = Class;
    using Type = T;
};

// One value of a view model: the derived class's member `Value`, computed from the state by
// `compute` (a function of the state, or a member pointer into it) and announced by the
// signal `Changed`. Both members are template arguments, so a view model's update compiles to
// what one would write by hand.
template<auto Value, auto Changed, class Compute>
struct ViewValue {
    Compute compute;
};

// The base of a feature's view model: a QObject whose properties are values computed from the
// feature's state, and whose Q_INVOKABLE methods turn what the view does into send().
//
//   class CounterViewModel : public StoreViewModel<CounterFeature> {
//       Q_OBJECT
//       Q_PROPERTY(QString title READ title NOTIFY titleChanged)
//       Q_PROPERTY(bool canReset READ canReset NOTIFY canResetChanged)
//   public:
//       explicit CounterViewModel(ScopedStore<CounterFeature> store, QObject* parent = nullptr)
//           : StoreViewModel(std::move(store), parent)
//       {
//           using M = CounterViewModel;
//           bind(viewValue<&M::title_, &M::titleChanged>(&titleFor),
//                viewValue<&M::canReset_, &M::canResetChanged>([](const State& s) { return s.count > 0; }));
//       }
//       QString title() const { return title_; }
//       bool canReset() const { return canReset_; }
//       Q_INVOKABLE void tap() { send(CounterFeature::Tapped{}); }
//   signals:
//       void titleChanged();
//       void canResetChanged();
//   private:
//       QString title_;
//       bool canReset_ = false;
//   };
//
// After every action the store reduces, each bound value is recomputed from the state; once
// all hold their new values, only those that changed emit their signal, so a handler reads a
// consistent view. While a scoped slice is absent the values keep what they last showed. Beneath
// a held ViewHold the values wait, and take the latest state when it is released.
template<class Feature>
class StoreViewModel : public HoldableView {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;

    const ScopedStore<Feature>& store() const { return store_; }

    ~StoreViewModel() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

protected:
    explicit StoreViewModel(ScopedStore<Feature> store, QObject* parent = nullptr)
        : HoldableView(parent), store_(std::move(store)),
          observation_(store_.observe([this](const State& state) { refresh(state); }))
    {
    }

    template<auto Value, auto Changed, class Compute>
    static ViewValue<Value, Changed, Compute> viewValue(Compute compute)
    {
        using Member = ViewMember<decltype(Value)>;
        static_assert(std::is_base_of_v<StoreViewModel, typename Member::Owner>);
        static_assert(std::is_same_v<decltype(Changed), void (Member::Owner::*)()>, "the change signal takes no arguments");
        static_assert(std::is_convertible_v<std::invoke_result_t<const Compute&, const State&>, typename Member::Type>,
                      "the computed value must convert to the property's type");
        return {std::move(compute)};
    }

    // Binds values (made by viewValue) and computes them at once. Bind them all in one call:
    // the values of one call are recomputed together, without a call through a pointer each.
    template<class... Values>
    void bind(Values... values)
    {
        static_assert(sizeof...(Values) > 0 && sizeof...(Values) <= 64);
        auto group = std::make_unique<Group<Values...>>(std::move(values)...);
        if (const State* state = store_.state()) {
            group->update(*this, *state);
            group->changed = 0;
        }
        groups_.push_back(std::move(group));
    }

    void send(Action action) const { store_.send(std::move(action)); }

    // Recomputes the values now, for values that also read something beside the state (a shared
    // value the view follows) when that changes.
    void refreshValues()
    {
        if (const State* state = store_.state())
            refresh(*state);
    }

private:
    void catchUp() override { refreshValues(); }

    struct GroupBase {
        virtual ~GroupBase() = default;
        // Recomputes the values and notes which changed; true when one did.
        virtual bool update(StoreViewModel& self, const State& state) = 0;
        // Emits the signals of the values that changed; false once a handler destroyed `self`.
        virtual bool announce(StoreViewModel& self, const bool& destroyed) = 0;
        std::uint64_t changed = 0;
    };

    template<class... Values>
    struct Group final : GroupBase {
        using Indices = std::index_sequence_for<Values...>;

        explicit Group(Values... v) : values(std::move(v)...) {}
        bool update(StoreViewModel& self, const State& state) override
        {
            this->changed = updateAll(self, state, Indices{});
            return this->changed != 0;
        }
        bool announce(StoreViewModel& self, const bool& destroyed) override
        {
            return announceAll(self, destroyed, std::exchange(this->changed, 0), Indices{});
        }

        template<std::size_t... I>
        std::uint64_t updateAll(StoreViewModel& self, const State& state, std::index_sequence<I...>) const
        {
            return ((std::uint64_t{updateOne(self, state, std::get<I>(values))} << I) | ...);
        }

        template<auto Value, auto Changed, class Compute>
        static bool updateOne(StoreViewModel& self, const State& state, const ViewValue<Value, Changed, Compute>& v)
        {
            using Member = ViewMember<decltype(Value)>;
            // A compute that returns a reference into the state is compared before any copy.
            decltype(auto) next = std::invoke(v.compute, state);
            auto& current = static_cast<typename Member::Owner&>(self).*Value;
            if (current == next)
                return false;
            current = static_cast<decltype(next)&&>(next);
            return true;
        }

        template<std::size_t... I>
        static bool announceAll(StoreViewModel& self, const bool& destroyed, std::uint64_t bits, std::index_sequence<I...>)
        {
            return ((((bits >> I) & 1) == 0 || announceOne(self, destroyed, static_cast<Values*>(nullptr))) && ...);
        }
        template<auto Value, auto Changed, class Compute>
        static bool announceOne(StoreViewModel& self, const bool& destroyed, ViewValue<Value, Changed, Compute>*)
        {
            (static_cast<typename ViewMember<decltype(Value)>::Owner&>(self).*Changed)();
            return !destroyed;
        }

        std::tuple<Values...> values;
    };

    void refresh(const State& state)
    {
        if (heldBack())
            return;
        bool any = false;
        for (auto& group : groups_)
            any = group->update(*this, state) || any;
        if (!any)
            return;
        // A handler may destroy this view model; the destructor tells through `destroyed`.
        bool destroyed = false;
        bool* outer = std::exchange(destroyed_, &destroyed);
        for (auto& group : groups_) {
            if (group->changed != 0 && !group->announce(*this, destroyed)) {
                if (outer)
                    *outer = true;
                return;
            }
        }
        destroyed_ = outer;
    }

    ScopedStore<Feature> store_;
    std::vector<std::unique_ptr<GroupBase>> groups_;
    bool* destroyed_ = nullptr;
    Observation observation_;
};

} // namespace halvo
