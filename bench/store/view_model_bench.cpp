// What the store-to-view bridge costs over a view model written by hand: the same 10 000
// actions on a state of 30 fields, seen by a view model of 20 properties whose signals are
// all connected, once through StoreViewModel and once through a QObject that observes the
// store and compares each value itself. The store alone is the floor of both.
#include "store/store_view_model.h"

#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <variant>
#include <vector>

using namespace halvo;

namespace {

// The state is wide so that one action touches one field of 30 while a view model has 20 values to
// keep current. Each Set writes a single field, and many writes leave what the view shows
// unchanged.
struct WideFeature {
    struct State {
        std::array<int, 20> numbers{};
        std::array<QString, 5> texts;
        std::array<bool, 5> flags{};
    };
    // Sets field `field` (0..29: numbers, then texts, then flags) from `value`.
    struct Set {
        // Must lie in 0..29. The reducer does not check it, and a larger number would index past
        // the flags.
        int field;
        int value;
    };
    using Action = std::variant<Set>;

    // Picks one of four fixed strings by remainder, so 57 gives 57 % 4 = 1, "Oslo". The strings
    // are static, so the returned reference stays valid and assigning it to a field shares the
    // QString data instead of allocating text.
    static const QString& textFor(int value)
    {
        static const std::array<QString, 4> texts{QStringLiteral("Helsinki"), QStringLiteral("Oslo"), QStringLiteral("Tallinn"),
                                                  QStringLiteral("Riga")};
        return texts[static_cast<size_t>(value) % texts.size()];
    }

    static Effect<Action> reduce(State& s, const Action& a, const Dependencies&)
    {
        const auto& set = std::get<Set>(a);
        // The field number is shifted to each array's own start: 22 writes texts[2] and 27 writes
        // flags[2]. A flag is set by an odd value, so 57 gives true and 58 false.
        if (set.field < 20)
            s.numbers[static_cast<size_t>(set.field)] = set.value;
        else if (set.field < 25)
            s.texts[static_cast<size_t>(set.field - 20)] = textFor(set.value);
        else
            s.flags[static_cast<size_t>(set.field - 25)] = set.value % 2 == 1;
        return Effect<Action>::none();
    }
};
using State = WideFeature::State;

// Shown: numbers 0-7 as they are, numbers 8-13 as "above 50", the five texts, and one text
// made from numbers 14 and 15. The other fields change without the view showing them.
int number(const State& s, size_t i)
{
    // This helper and the two below are used by both view models, so the two derive their values
    // in the same way and differ only in how changes are found and announced.
    return s.numbers[i];
}
bool above(const State& s, size_t i)
{
    // Strictly above: 50 gives false and 51 true. A change from 10 to 40 therefore leaves the
    // shown value as it was.
    return s.numbers[i] > 50;
}
QString total(const State& s)
{
    // Formats a new string on each call, even when neither number has changed, so the caller pays
    // for it before it can compare.
    return QString::number(s.numbers[14] + s.numbers[15]);
}

// Builds the actions from a fixed seed, so each benchmark sends the same sequence and the times
// and signal counts can be compared.
std::vector<WideFeature::Action> script()
{
    std::vector<WideFeature::Action> actions;
    actions.reserve(10000);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 10000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on. The
        // first step turns 12345 into 87628868.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted away.
        // For the first seed, 87628868 >> 8 is 342300, and its remainder by 30 is field 0;
        // 87628868 >> 16 is 1337, and its remainder by 100 is value 37.
        actions.push_back(WideFeature::Set{static_cast<int>((seed >> 8) % 30), static_cast<int>((seed >> 16) % 100)});
    }
    return actions;
}

} // namespace

// The same 20 values and change signals in both view models (moc expands these).
#define WIDE_SIGNALS                                                                                                               \
    void n0Changed();                                                                                                              \
    void n1Changed();                                                                                                              \
    void n2Changed();                                                                                                              \
    void n3Changed();                                                                                                              \
    void n4Changed();                                                                                                              \
    void n5Changed();                                                                                                              \
    void n6Changed();                                                                                                              \
    void n7Changed();                                                                                                              \
    void a8Changed();                                                                                                              \
    void a9Changed();                                                                                                              \
    void a10Changed();                                                                                                             \
    void a11Changed();                                                                                                             \
    void a12Changed();                                                                                                             \
    void a13Changed();                                                                                                             \
    void t0Changed();                                                                                                              \
    void t1Changed();                                                                                                              \
    void t2Changed();                                                                                                              \
    void t3Changed();                                                                                                              \
    void t4Changed();                                                                                                              \
    void totalChanged();
// These defaults equal what a default state shows, except total_, which starts empty where total()
// gives "0".
#define WIDE_VALUES                                                                                                                \
    int n0_ = 0, n1_ = 0, n2_ = 0, n3_ = 0, n4_ = 0, n5_ = 0, n6_ = 0, n7_ = 0;                                                    \
    bool a8_ = false, a9_ = false, a10_ = false, a11_ = false, a12_ = false, a13_ = false;                                         \
    QString t0_, t1_, t2_, t3_, t4_, total_;

// Recomputes all 20 shown values after a state change and emits a signal for each one that
// differs. It keeps a reference to the store, so the store must outlive it.
class HandWrittenViewModel : public QObject {
    Q_OBJECT
public:
    explicit HandWrittenViewModel(Store<WideFeature>& store) : store_(store)
    {
        // The observer captures this, so the handle is kept to remove it again in the destructor.
        handle_ = store.observe([this](const State& s) { refresh(s); });
        // Takes in the state the store already holds, so the members are right before any action
        // is sent. Nothing can be connected yet, so the signal for total_ going from empty to "0"
        // is not counted.
        refresh(store.state());
    }
    // Without this the store would keep a callback into a destroyed object.
    ~HandWrittenViewModel() override { store_.unobserve(handle_); }

    // Does not know which field changed, so each call compares every value. If number 9 goes from
    // 40 to 45, above() stays false and no signal goes out; from 45 to 60 it turns true and
    // a9Changed is emitted.
    void refresh(const State& s)
    {
        update(n0_, number(s, 0), &HandWrittenViewModel::n0Changed);
        update(n1_, number(s, 1), &HandWrittenViewModel::n1Changed);
        update(n2_, number(s, 2), &HandWrittenViewModel::n2Changed);
        update(n3_, number(s, 3), &HandWrittenViewModel::n3Changed);
        update(n4_, number(s, 4), &HandWrittenViewModel::n4Changed);
        update(n5_, number(s, 5), &HandWrittenViewModel::n5Changed);
        update(n6_, number(s, 6), &HandWrittenViewModel::n6Changed);
        update(n7_, number(s, 7), &HandWrittenViewModel::n7Changed);
        update(a8_, above(s, 8), &HandWrittenViewModel::a8Changed);
        update(a9_, above(s, 9), &HandWrittenViewModel::a9Changed);
        update(a10_, above(s, 10), &HandWrittenViewModel::a10Changed);
        update(a11_, above(s, 11), &HandWrittenViewModel::a11Changed);
        update(a12_, above(s, 12), &HandWrittenViewModel::a12Changed);
        update(a13_, above(s, 13), &HandWrittenViewModel::a13Changed);
        // The texts are passed by reference, so an unchanged one costs a comparison and no copy.
        update(t0_, s.texts[0], &HandWrittenViewModel::t0Changed);
        update(t1_, s.texts[1], &HandWrittenViewModel::t1Changed);
        update(t2_, s.texts[2], &HandWrittenViewModel::t2Changed);
        update(t3_, s.texts[3], &HandWrittenViewModel::t3Changed);
        update(t4_, s.texts[4], &HandWrittenViewModel::t4Changed);
        // The total arrives as a temporary, so a changed one is moved into the member.
        update(total_, total(s), &HandWrittenViewModel::totalChanged);
    }

signals:
    WIDE_SIGNALS

private:
    template<class T, class V>
    void update(T& member, V&& value, void (HandWrittenViewModel::*signal)())
    {
        // Returning before the assignment keeps an unchanged value from emitting a signal.
        if (member == value)
            return;
        // The member is stored before the signal, so a slot that reads it sees the new value.
        // Members later in refresh may still hold their old values at that moment.
        member = std::forward<V>(value);
        (this->*signal)();
    }

    Store<WideFeature>& store_;
    int handle_ = 0;
    WIDE_VALUES
};

// Shows the same 20 values as the hand-written model, but declares them to StoreViewModel instead
// of observing and comparing itself.
class BridgedViewModel : public StoreViewModel<WideFeature> {
    Q_OBJECT
public:
    explicit BridgedViewModel(ScopedStore<WideFeature> store) : StoreViewModel(std::move(store))
    {
        using M = BridgedViewModel;
        // Each entry ties a member and its signal, as template arguments, to a function that reads
        // the value from the state. The list must match refresh in the hand-written model, or the
        // two would do different work. The text readers name a reference as their return type,
        // because a lambda would otherwise return a copy of the QString.
        bind(viewValue<&M::n0_, &M::n0Changed>([](const State& s) { return number(s, 0); }),
             viewValue<&M::n1_, &M::n1Changed>([](const State& s) { return number(s, 1); }),
             viewValue<&M::n2_, &M::n2Changed>([](const State& s) { return number(s, 2); }),
             viewValue<&M::n3_, &M::n3Changed>([](const State& s) { return number(s, 3); }),
             viewValue<&M::n4_, &M::n4Changed>([](const State& s) { return number(s, 4); }),
             viewValue<&M::n5_, &M::n5Changed>([](const State& s) { return number(s, 5); }),
             viewValue<&M::n6_, &M::n6Changed>([](const State& s) { return number(s, 6); }),
             viewValue<&M::n7_, &M::n7Changed>([](const State& s) { return number(s, 7); }),
             viewValue<&M::a8_, &M::a8Changed>([](const State& s) { return above(s, 8); }),
             viewValue<&M::a9_, &M::a9Changed>([](const State& s) { return above(s, 9); }),
             viewValue<&M::a10_, &M::a10Changed>([](const State& s) { return above(s, 10); }),
             viewValue<&M::a11_, &M::a11Changed>([](const State& s) { return above(s, 11); }),
             viewValue<&M::a12_, &M::a12Changed>([](const State& s) { return above(s, 12); }),
             viewValue<&M::a13_, &M::a13Changed>([](const State& s) { return above(s, 13); }),
             viewValue<&M::t0_, &M::t0Changed>([](const State& s) -> const QString& { return s.texts[0]; }),
             viewValue<&M::t1_, &M::t1Changed>([](const State& s) -> const QString& { return s.texts[1]; }),
             viewValue<&M::t2_, &M::t2Changed>([](const State& s) -> const QString& { return s.texts[2]; }),
             viewValue<&M::t3_, &M::t3Changed>([](const State& s) -> const QString& { return s.texts[3]; }),
             viewValue<&M::t4_, &M::t4Changed>([](const State& s) -> const QString& { return s.texts[4]; }),
             viewValue<&M::total_, &M::totalChanged>([](const State& s) { return total(s); }));
    }

signals:
    WIDE_SIGNALS

private:
    // Private members can be named in the bindings because the member pointers are formed inside
    // this class's own constructor.
    WIDE_VALUES
};

// Hears every signal of a view model, as the views' bindings would.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(QObject* model)
    {
        // The slot is looked up by its signature as text, so renaming heard or giving it
        // parameters means changing this string too. With no match, indexOfSlot gives -1.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("heard()"));
        const QMetaObject* meta = model->metaObject();
        // Starting at methodOffset leaves out inherited methods, so QObject's own signals, such as
        // destroyed, are not connected. Only signals declared in the model's own class are
        // counted.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                connect(model, meta->method(i), this, slot);
        }
    }
    // Adds up over all iterations of a run; sendScript turns it into an average.
    long count = 0;
public slots:
    void heard() { ++count; }
};

namespace {

// Runs the script against a store with the given view model attached. QObject as the argument
// stands for no view model, which gives the floor.
template<class ViewModel>
void sendScript(benchmark::State& state)
{
    const auto actions = script();
    Store<WideFeature> store({}, Dependencies::testing());
    // Declared after the store, with the listener last, so destruction runs listener, model,
    // store, and the model can still reach the store in its destructor.
    std::optional<ViewModel> model;
    std::optional<Listener> listener;
    // The branch has to be discarded at compile time, since a QObject cannot be constructed from a
    // store.
    if constexpr (!std::is_same_v<ViewModel, QObject>) {
        model.emplace(store);
        listener.emplace(&*model);
    }
    // The store is not reset between iterations. The first starts from the default state, and
    // later ones from where the script ended, so its signal count may differ slightly from theirs.
    for (auto _ : state) {
        for (const auto& action : actions)
            store.send(action);
    }
    // The listener is empty when the store runs alone, and then no counter is reported.
    // kAvgIterations divides the total by the iterations, giving signals per 10 000 actions.
    if (listener)
        state.counters["signals"] = benchmark::Counter(static_cast<double>(listener->count), benchmark::Counter::kAvgIterations);
    // Counts actions, not scripts, so the reported rate is actions per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(actions.size()));
}

void storeAlone(benchmark::State& state)
{
    sendScript<QObject>(state);
}
void handWrittenViewModel(benchmark::State& state)
{
    sendScript<HandWrittenViewModel>(state);
}
void bridgedViewModel(benchmark::State& state)
{
    sendScript<BridgedViewModel>(state);
}
// On a busy machine the fastest of several repetitions is the steadiest figure:
//   store_view_model_bench --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
double fastest(const std::vector<double>& runs)
{
    // Needs at least one run, since the minimum of an empty vector would dereference its end.
    return *std::min_element(runs.begin(), runs.end());
}
// The three registrations share the unit and the extra "min" statistic so their rows compare
// directly.
BENCHMARK(storeAlone)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(handWrittenViewModel)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(bridgedViewModel)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

} // namespace

#include "view_model_bench.moc"
