/*
 * Checks how view models turn store state into properties and signals. A binding computes a value
 * from the state, keeps it in a member, and emits the paired signal only when a later reduction
 * changes that value. Actions travel the other way through send, and badgeScope wraps the child's
 * actions in the parent's Badge while exposing the optional badge as the child's state.
 * SignalCounter collects what was announced between two take calls, and ViewHold delays the models
 * parented beneath it until release.
 */
#include "store/store_view_model.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

using namespace halvo;

namespace {

// A profile with fields its view shows (name, visits), one it does not (draft), and an
// optional child (the badge) that a view of its own shows.
struct BadgeFeature {
    struct State {
        int count = 0;
    };
    struct Bump {};
    using Action = std::variant<Bump>;
    static Effect<Action> reduce(State& s, const Action&, const Dependencies&)
    {
        ++s.count;
        return Effect<Action>::none();
    }
};

struct ProfileFeature {
    struct State {
        QString name;
        int visits = 0;
        QString draft;
        std::optional<BadgeFeature::State> badge;
        int badgeActions = 0; // badge actions the parent received
    };
    struct Rename {
        QString name;
    };
    struct Visit {};
    struct Type {
        QString draft;
    };
    struct ShowBadge {};
    struct HideBadge {};
    struct Badge {
        BadgeFeature::Action action;
    };
    using Action = std::variant<Rename, Visit, Type, ShowBadge, HideBadge, Badge>;

    static Effect<Action> reduce(State& s, const Action& a, const Dependencies& deps)
    {
        if (auto* r = std::get_if<Rename>(&a))
            s.name = r->name;
        else if (std::holds_alternative<Visit>(a))
            ++s.visits;
        else if (auto* t = std::get_if<Type>(&a))
            s.draft = t->draft;
        else if (std::holds_alternative<ShowBadge>(a))
            s.badge.emplace();
        else if (std::holds_alternative<HideBadge>(a))
            s.badge.reset();
        else if (auto* b = std::get_if<Badge>(&a)) {
            // Counted before the badge is looked for, so an action that arrives after HideBadge
            // still leaves a trace here.
            ++s.badgeActions;
            // The effect returned by the child's reducer is discarded, which loses nothing as long
            // as that reducer returns none.
            if (s.badge)
                BadgeFeature::reduce(*s.badge, b->action, deps);
        }
        return Effect<Action>::none();
    }
};

// Counts each signal of an object by name.
class SignalCounter {
public:
    // Accepts signals without arguments. Names are copied into the connected lambdas because the
    // list ends with the call. The lambdas also hold this, so the counter must live for as long as
    // the object can emit.
    template<class Object>
    void listen(Object* object, std::initializer_list<std::pair<std::string, void (Object::*)()>> named)
    {
        for (const auto& [name, signal] : named)
            QObject::connect(object, signal, [this, n = name] { ++counts_[n]; });
    }
    // The signals heard since the last call.
    std::set<std::string> take()
    {
        // A signal heard once gives its bare name and one heard three times gives "visits x3", so
        // a surplus emission fails a comparison with the plain name.
        std::set<std::string> heard;
        for (const auto& [name, count] : counts_)
            if (count > 0)
                heard.insert(name + (count > 1 ? " x" + std::to_string(count) : ""));
        counts_.clear();
        return heard;
    }

private:
    std::map<std::string, int> counts_;
};

} // namespace

class ProfileViewModel : public StoreViewModel<ProfileFeature> {
    Q_OBJECT
public:
    explicit ProfileViewModel(ScopedStore<ProfileFeature> store) : StoreViewModel(std::move(store))
    {
        using M = ProfileViewModel;
        // Comparison is on the computed value, not on the field: going from an empty name to the
        // literal name "Unnamed" would announce nothing.
        bind(viewValue<&M::title_, &M::titleChanged>(
                 [](const State& s) { return s.name.isEmpty() ? QStringLiteral("Unnamed") : s.name; }),
             viewValue<&M::visits_, &M::visitsChanged>(&State::visits));
        // A second group: values of several groups are all updated before any is announced.
        bind(viewValue<&M::frequent_, &M::frequentChanged>([](const State& s) { return s.visits >= 3; }));
    }
    QString title_;
    int visits_ = 0;
    bool frequent_ = false;
    void rename(const QString& name) { send(ProfileFeature::Rename{name}); }
signals:
    void titleChanged();
    void visitsChanged();
    void frequentChanged();
};

class BadgeViewModel : public StoreViewModel<BadgeFeature> {
    Q_OBJECT
public:
    explicit BadgeViewModel(ScopedStore<BadgeFeature> store) : StoreViewModel(std::move(store))
    {
        bind(viewValue<&BadgeViewModel::text_, &BadgeViewModel::textChanged>(
            [](const State& s) { return QString::number(s.count); }));
    }
    // Stays empty until a badge exists, because the binding has no state to compute from before
    // that.
    QString text_;
    void bump() { send(BadgeFeature::Bump{}); }
signals:
    void textChanged();
};

namespace {

ScopedStore<BadgeFeature> badgeScope(ScopedStore<ProfileFeature> profile)
{
    // The pointer leads into the parent's own state and is null while there is no badge, so it
    // must not be kept across a reduction that may reset the badge.
    return profile.scope<BadgeFeature>([](const ProfileFeature::State& s) { return s.badge ? &*s.badge : nullptr; },
                                       [](BadgeFeature::Action a) { return ProfileFeature::Badge{a}; });
}

} // namespace

TEST(StoreViewModel, AnnouncesOnlyThePropertiesWhoseValueChanged)
{
    Store<ProfileFeature> store({}, Dependencies::testing());
    ProfileViewModel model(store);
    EXPECT_EQ(model.title_, QStringLiteral("Unnamed")) << "values are computed when bound";
    SignalCounter heard;
    heard.listen(&model, {{"title", &ProfileViewModel::titleChanged},
                          {"visits", &ProfileViewModel::visitsChanged},
                          {"frequent", &ProfileViewModel::frequentChanged}});

    using P = ProfileFeature;
    // Each row pairs an action with the exact signals it must cause. A draft change touches no
    // bound value, the third visit also turns frequent on, a repeated name is silent, and clearing
    // the name brings the title back to "Unnamed".
    const struct {
        P::Action action;
        std::set<std::string> announced;
    } steps[] = {
        {P::Type{QStringLiteral("h")}, {}},
        {P::Visit{}, {"visits"}},
        {P::Type{QStringLiteral("hi")}, {}},
        {P::Visit{}, {"visits"}},
        {P::Visit{}, {"visits", "frequent"}},
        {P::Rename{QStringLiteral("Ada")}, {"title"}},
        {P::Rename{QStringLiteral("Ada")}, {}},
        {P::ShowBadge{}, {}},
        {P::Visit{}, {"visits"}},
        {P::Rename{QString()}, {"title"}},
    };
    for (const auto& step : steps) {
        store.send(step.action);
        // Taking the signals also clears the counter, so each row is judged by itself.
        EXPECT_EQ(heard.take(), step.announced) << "after action " << step.action.index() << ", visits " << store.state().visits;
    }
    EXPECT_EQ(model.visits_, 4);
    EXPECT_TRUE(model.frequent_);
}

TEST(StoreViewModel, AHandlerReadsEveryValueAlreadyUpdated)
{
    Store<ProfileFeature> store({}, Dependencies::testing());
    // Two visits are reduced before the model exists, so the one sent later is the third and
    // changes visits and frequent together.
    store.send(ProfileFeature::Visit{});
    store.send(ProfileFeature::Visit{});
    ProfileViewModel model(store);
    // Being optional, it tells a handler that never ran from one that read false.
    std::optional<bool> frequentWhenVisitsChanged;
    QObject::connect(&model, &ProfileViewModel::visitsChanged, [&] { frequentWhenVisitsChanged = model.frequent_; });
    store.send(ProfileFeature::Visit{});
    EXPECT_EQ(frequentWhenVisitsChanged, true);
}

TEST(StoreViewModel, SendsReachTheReducerOnceAndAChildSeesOnlyItsSlice)
{
    Store<ProfileFeature> store({}, Dependencies::testing());
    ProfileViewModel profile(store);
    BadgeViewModel badge(badgeScope(store));
    SignalCounter heard;
    heard.listen(&badge, {{"badge", &BadgeViewModel::textChanged}});
    int reductions = 0;
    // Counts every reduced action, whichever model or test line sent it.
    store.observe([&](const auto&) { ++reductions; });

    EXPECT_EQ(badge.store().state(), nullptr) << "the badge is absent";
    EXPECT_EQ(badge.text_, QString());

    profile.rename(QStringLiteral("Ada"));
    EXPECT_EQ(reductions, 1);
    EXPECT_EQ(store.state().name, QStringLiteral("Ada"));

    store.send(ProfileFeature::ShowBadge{});
    // The text goes from empty to "0" when the slice appears, and that counts as a change.
    EXPECT_EQ(heard.take(), (std::set<std::string>{"badge"}));
    EXPECT_EQ(badge.text_, QStringLiteral("0"));

    badge.bump();
    EXPECT_EQ(store.state().badgeActions, 1) << "the child's action arrives once, embedded in the parent's";
    EXPECT_EQ(store.state().badge->count, 1);
    EXPECT_EQ(badge.text_, QStringLiteral("1"));
    EXPECT_EQ(heard.take(), (std::set<std::string>{"badge"}));

    // Changes outside the slice do not reach the child's view.
    store.send(ProfileFeature::Visit{});
    store.send(ProfileFeature::Rename{QStringLiteral("Grace")});
    EXPECT_EQ(heard.take(), std::set<std::string>{});

    // Once the slice is gone the child's view keeps what it showed; its sends still reach the
    // parent, which decides what to do with them.
    store.send(ProfileFeature::HideBadge{});
    badge.bump();
    EXPECT_EQ(heard.take(), std::set<std::string>{});
    EXPECT_EQ(badge.text_, QStringLiteral("1"));
    // The second bump found no badge to change, yet the parent still counted it.
    EXPECT_EQ(store.state().badgeActions, 2);
    // Rename, show, bump, visit, rename, hide and bump make seven sends and seven reductions, so
    // no send was doubled or lost on its way through a model.
    EXPECT_EQ(reductions, 7);
}

TEST(StoreViewModel, OutlivesItsStoreAndMayBeDestroyedByAHandler)
{
    // Held by pointer so that the test can end the store while the badge model is still alive.
    auto store = std::make_unique<Store<ProfileFeature>>(ProfileFeature::State{}, Dependencies::testing());
    auto* model = new ProfileViewModel(*store);
    auto badge = std::make_unique<BadgeViewModel>(badgeScope(*store));
    store->send(ProfileFeature::ShowBadge{});
    // A handler that ends the view model while it announces.
    QObject::connect(model, &ProfileViewModel::visitsChanged, model, [model] { delete model; });
    // The signal raised inside this send deletes the model, so neither the code that announces nor
    // the store's round of observers may touch it once the handler returns.
    store->send(ProfileFeature::Visit{});
    store->send(ProfileFeature::Visit{}); // the store no longer calls the deleted one

    store.reset();
    // A scope whose store is gone reports null, just as it does for an absent badge, and the text
    // keeps its last value.
    EXPECT_EQ(badge->store().state(), nullptr);
    badge->bump(); // dropped
    EXPECT_EQ(badge->text_, QStringLiteral("0"));
}

TEST(StoreViewModel, BeneathAHeldHoldValuesWaitAndTakeTheLatestStateOnRelease)
{
    Store<ProfileFeature> store({}, Dependencies::testing());
    // Declared after the store, so it is destroyed first and takes its remaining child models with
    // it while the store still exists.
    ViewHold hold;
    auto* profile = new ProfileViewModel(store);
    // The hold works through QObject parents: profile sits directly beneath it, the badge model
    // one level deeper beneath profile, and elsewhere has no parent and stays free.
    profile->setParent(&hold);
    auto* badge = new BadgeViewModel(badgeScope(store));
    badge->setParent(profile);
    // Deleted by hand during the hold, so release must pass over a model that was waiting and no
    // longer exists.
    auto* gone = new BadgeViewModel(badgeScope(store));
    gone->setParent(&hold);
    ProfileViewModel elsewhere(store); // another window's, not held
    SignalCounter heard;
    heard.listen(profile, {{"title", &ProfileViewModel::titleChanged},
                           {"visits", &ProfileViewModel::visitsChanged},
                           {"frequent", &ProfileViewModel::frequentChanged}});
    heard.listen(badge, {{"badge", &BadgeViewModel::textChanged}});
    heard.listen(&elsewhere, {{"elsewhere", &ProfileViewModel::visitsChanged}});

    hold.hold();
    for (int i = 0; i < 3; ++i)
        store.send(ProfileFeature::Visit{});
    profile->rename(QStringLiteral("Ada"));
    store.send(ProfileFeature::ShowBadge{});
    badge->bump();
    delete gone; // ended while it waits
    // Only the free model speaks, once for each Visit. The rename and the badge do not touch its
    // visits.
    EXPECT_EQ(heard.take(), (std::set<std::string>{"elsewhere x3"}));
    EXPECT_EQ(profile->visits_, 0);
    EXPECT_EQ(badge->text_, QString());
    EXPECT_EQ(store.state().visits, 3) << "the store keeps reducing, sends included";
    EXPECT_EQ(store.state().name, QStringLiteral("Ada"));
    EXPECT_EQ(store.state().badge->count, 1);

    // Released: each announces once what changed, with the latest values.
    hold.release();
    // The names carry no count: three visits merge into one visitsChanged, and the badge text goes
    // from empty straight to "1" without ever announcing "0".
    EXPECT_EQ(heard.take(), (std::set<std::string>{"title", "visits", "frequent", "badge"}));
    EXPECT_EQ(profile->title_, QStringLiteral("Ada"));
    EXPECT_EQ(profile->visits_, 3);
    EXPECT_TRUE(profile->frequent_);
    EXPECT_EQ(badge->text_, QStringLiteral("1"));
    // A second release with no hold in between is allowed and announces nothing.
    hold.release();
    EXPECT_EQ(heard.take(), std::set<std::string>{}) << "nothing waits twice";

    // The fourth visit is announced at once by both profile models; frequent is already true and
    // stays silent.
    store.send(ProfileFeature::Visit{});
    EXPECT_EQ(heard.take(), (std::set<std::string>{"visits", "elsewhere"}));
}

#include "store_view_model_test.moc"
