#pragma once

#include "store/scoped_store.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace halvo {

// The base of a feature's view model: a QObject whose properties are values computed from the
// feature's state, and whose Q_INVOKABLE methods turn what the view does into send().
//
//   class CounterViewModel : public StoreViewModel<CounterFeature> {
//       Q_OBJECT
//       Q_PROPERTY(QString title READ title NOTIFY titleChanged)
//   public:
//       explicit CounterViewModel(ScopedStore<CounterFeature> store, QObject* parent = nullptr)
//           : StoreViewModel(std::move(store), parent)
//       {
//           bind(&CounterViewModel::title_, &CounterViewModel::titleChanged, &titleFor);
//       }
//       QString title() const { return title_; }
//       Q_INVOKABLE void tap() { send(CounterFeature::Tapped{}); }
//   signals:
//       void titleChanged();
//   private:
//       QString title_;
//   };
//
// After every action the store reduces, each bound value is recomputed from the state; once
// all hold their new values, only those that changed emit their signal, so a handler reads a
// consistent view. While a scoped slice is absent the values keep what they last showed.
template<class Feature>
class StoreViewModel : public QObject {
public:
    using State = typename Feature::State;
    using Action = typename Feature::Action;

    const ScopedStore<Feature>& store() const { return store_; }

protected:
    explicit StoreViewModel(ScopedStore<Feature> store, QObject* parent = nullptr)
        : QObject(parent)
        , store_(std::move(store))
        , observation_(store_.observe([this](const State& state) { refresh(state); }))
    {
    }

    // Binds the derived class's member `value` to `compute(state)` (a function of the state or
    // a member pointer into it), announced by the signal `changed`. Computes it at once.
    template<class Derived, class T, class Compute>
    void bind(T Derived::*value, void (Derived::*changed)(), Compute compute)
    {
        static_assert(std::is_base_of_v<StoreViewModel, Derived>);
        static_assert(std::is_convertible_v<std::invoke_result_t<const Compute&, const State&>, T>,
                      "the computed value must convert to the property's type");
        auto binding = std::make_unique<Binding<Derived, T, Compute>>(value, changed, std::move(compute));
        if (const State* state = store_.state())
            binding->update(*this, *state);
        bindings_.push_back(std::move(binding));
    }

    void send(Action action) const { store_.send(std::move(action)); }

private:
    struct BindingBase {
        virtual ~BindingBase() = default;
        // Recomputes the value; true when it changed.
        virtual bool update(StoreViewModel& self, const State& state) = 0;
        virtual void announce(StoreViewModel& self) = 0;
        bool changed = false;
    };

    template<class Derived, class T, class Compute>
    struct Binding final : BindingBase {
        Binding(T Derived::*v, void (Derived::*s)(), Compute c)
            : value(v)
            , signal(s)
            , compute(std::move(c))
        {
        }
        bool update(StoreViewModel& self, const State& state) override
        {
            // A compute that returns a reference into the state is compared before any copy.
            decltype(auto) next = std::invoke(compute, state);
            T& current = static_cast<Derived&>(self).*value;
            if (current == next)
                return false;
            current = static_cast<decltype(next)&&>(next);
            return true;
        }
        void announce(StoreViewModel& self) override { (static_cast<Derived&>(self).*signal)(); }

        T Derived::*value;
        void (Derived::*signal)();
        Compute compute;
    };

    void refresh(const State& state)
    {
        bool any = false;
        for (auto& binding : bindings_) {
            binding->changed = binding->update(*this, state);
            any = any || binding->changed;
        }
        if (!any)
            return;
        // A handler may destroy this view model.
        QPointer<QObject> alive(this);
        for (auto& binding : bindings_) {
            if (std::exchange(binding->changed, false)) {
                binding->announce(*this);
                if (!alive)
                    return;
            }
        }
    }

    ScopedStore<Feature> store_;
    std::vector<std::unique_ptr<BindingBase>> bindings_;
    Observation observation_;
};

} // namespace halvo
