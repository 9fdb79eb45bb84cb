// The welcome screens: the root screen's view model (content, buttons, the pushed screens and
// their dismissals, links), the save-key screen's copy and beam and the key row's caret on
// virtual time, the intro's sample, and every screen state rendered offscreen.
#include "design/virtual_animation_driver.h"
#include "features/welcome/key_row_model.h"
#include "features/welcome/onboarding_sample.h"
#include "features/welcome/onboarding_view_model.h"
#include "features/welcome/save_key_view_model.h"
#include "features/welcome/welcome_feature.h"
#include "features/welcome/welcome_view_time.h"
#include "support/test_support.h"

#include "design/announcer.h"
#include "design/design_system.h"
#include "platform/open_url_client.h"
#include "design/motion.h"
#include "services/auth/keychain_client.h"
#include "shared/halvo_log.h"
#include "shared/in_memory_keychain_backend.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace halvo;
using namespace std::chrono_literals;
using F = WelcomeFeature;
using Button = HalvoButtonStateQml::Value;

namespace {

// Index of alternative A within the action variant, taken from a default-constructed A. Comparing
// these indexes tells which action was sent and in what order; an action's payload is not
// compared, and A must be default-constructible.
template<class A>
std::size_t id()
{
    return F::Action(A{}).index();
}

// A welcome store whose sent actions are recorded, with a keychain in memory.
struct Flow {
    // deps() runs while the store is being initialized, so it may read only members declared above
    // the store: the clock, the backend and the keychain. The vectors declared below it are
    // reached later, through callbacks.
    explicit Flow(F::State state = {}) : store(std::move(state), deps()) {}

    // The URL callback captures this, as does the one in scoped(), so a Flow has to stay where it
    // was built; copying or moving it would leave them pointing at the old object.
    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(clock.clock());
        // A fixed date: advancing the test clock wakes sleepers but leaves this at noon.
        d.set(Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
        d.set(keychain);
        d.set(UuidGenerator::incrementing());
        d.set(OpenURLClient{[this](const QUrl& url) { opened.push_back(url); }});
        return d;
    }
    // An identity scope: state passes through by reference, and each action is noted before it
    // goes on to the real store, so the reducer still runs. Actions sent straight to flow.store
    // skip this path and leave no trace in sent, which is how the tests tell what the view model
    // sent from what the store did by itself.
    ScopedStore<F> scoped()
    {
        return ScopedStore<F>(store).scope<F>([](const F::State& s) -> const F::State& { return s; },
                                              [this](F::Action a) {
                                                  sent.push_back(a.index());
                                                  return a;
                                              });
    }

    // The order from here to the store matters: members are initialized as declared, and building
    // the store uses the ones before it.
    TestClock clock;
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    // The factory holds its own shared pointer to the backend, so the client does not depend on
    // the lifetime of the Flow's pointer.
    KeychainClient keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared"));
    Store<F> store;
    std::vector<std::size_t> sent;
    std::vector<QUrl> opened;
};

// A state with the intro already behind it, so the view model starts on the plain first screen and
// a skip there means the screen's own skip rather than the intro's.
F::State seen(WelcomeMode mode = WelcomeMode::firstRun)
{
    F::State s;
    s.mode = mode;
    s.appSettings.update([](AppSettings& a) { a.onboardingIntroSeen = true; });
    return s;
}

} // namespace

TEST(OnboardingViewModel, ContentSkipAndButtonsFollowTheState)
{
    // The first four values build the state and the rest are what the model must show. An empty
    // step means no intro is on screen. While anything is in flight both buttons are blocked, but
    // only account creation turns its own button to Loading; a sign-in leaves both Disabled.
    const struct {
        const char* name;
        WelcomeMode mode;
        bool introSeen;
        WelcomeIntroStep intro;
        WelcomeInFlight inFlight;
        const char* step;
        bool showsSkip;
        int signIn;
        int create;
    } cases[] = {
        {"first run, intro due", WelcomeMode::firstRun, false, WelcomeIntroStep::analytics, WelcomeInFlight::none, "analytics",
         true, Button::Default, Button::Default},
        {"second intro step", WelcomeMode::firstRun, false, WelcomeIntroStep::routing, WelcomeInFlight::none, "routing", true,
         Button::Default, Button::Default},
        {"first run, intro seen", WelcomeMode::firstRun, true, WelcomeIntroStep::analytics, WelcomeInFlight::none, "", true,
         Button::Default, Button::Default},
        {"gate ignores the intro", WelcomeMode::loginGate, false, WelcomeIntroStep::routing, WelcomeInFlight::none, "", false,
         Button::Default, Button::Default},
        {"signing in", WelcomeMode::firstRun, true, WelcomeIntroStep::analytics, WelcomeInFlight::login, "", true, Button::Disabled,
         Button::Disabled},
        {"creating", WelcomeMode::firstRun, true, WelcomeIntroStep::analytics, WelcomeInFlight::createAccount, "", true,
         Button::Disabled, Button::Loading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::State s;
        s.mode = c.mode;
        s.intro = c.intro;
        s.inFlight = c.inFlight;
        s.appSettings.update([&](AppSettings& a) { a.onboardingIntroSeen = c.introSeen; });
        // Each row gets its own store and model, so nothing carries over from the row before.
        Flow flow(s);
        OnboardingViewModel model(flow.scoped());
        EXPECT_EQ(model.introStep(), QString::fromLatin1(c.step));
        EXPECT_EQ(model.showsSkip(), c.showsSkip);
        // The title is empty exactly when skipping is not offered.
        EXPECT_EQ(model.skipTitle().isEmpty(), !c.showsSkip);
        EXPECT_EQ(model.signInState(), c.signIn);
        EXPECT_EQ(model.createState(), c.create);
    }
}

TEST(OnboardingViewModel, SkipSendsTheSkipOfWhatShows)
{
    // Unlike seen(), the default state still has the intro due, which is what makes the first skip
    // below an intro skip.
    F::State s;
    Flow flow(s);
    OnboardingViewModel model(flow.scoped());
    model.skip(); // over the intro: the rest of the intro is skipped
    EXPECT_EQ(flow.sent, std::vector{id<F::IntroSkipTapped>()});
    // The recorded action also reached the reducer, so the intro is gone by now and the same call
    // on the model means something else the second time.
    EXPECT_EQ(model.introStep(), QString());
    model.skip();
    EXPECT_EQ(flow.sent.back(), id<F::SkipTapped>());

    // The login gate offers no skip, so the call has to be dropped in the model before an action
    // is sent.
    Flow gate(seen(WelcomeMode::loginGate));
    OnboardingViewModel gateModel(gate.scoped());
    gateModel.skip();
    EXPECT_TRUE(gate.sent.empty());
}

TEST(OnboardingViewModel, SignInPushesAtOnceAndOnlyANavigationPopDismisses)
{
    Flow flow(seen());
    OnboardingViewModel model(flow.scoped());
    model.appeared();
    model.signIn();
    EXPECT_TRUE(model.isShowingLogin());
    EXPECT_EQ(flow.sent, (std::vector{id<F::OnAppear>(), id<F::OpenLoginTapped>()}));

    // Going back: one dismissal; the next appearance sends only onAppear.
    model.loginPopped();
    // Both sides are checked: the model's pushed screen and the store's flag have to go down
    // together, or the store would push the screen again.
    EXPECT_FALSE(model.isShowingLogin());
    EXPECT_FALSE(flow.store.state().isPresentingLogin);
    model.appeared();
    EXPECT_EQ(flow.sent,
              (std::vector{id<F::OnAppear>(), id<F::OpenLoginTapped>(), id<F::LoginViewDismissed>(), id<F::OnAppear>()}));

    // Coming back on screen with the sign-in open starts on the first screen again.
    flow.sent.clear();
    model.signIn();
    model.appeared();
    EXPECT_FALSE(model.isShowingLogin());
    // The order counts: the appearance is reported first, then the dismissal of the sign-in screen
    // that was still open.
    EXPECT_EQ(flow.sent, (std::vector{id<F::OpenLoginTapped>(), id<F::OnAppear>(), id<F::LoginViewDismissed>()}));

    // The store presenting sign-in while nothing is pushed still counts on a repeated appearance.
    flow.sent.clear();
    // Sent on the store itself, past the recording scope, so the model can learn of it only by
    // observing the state.
    flow.store.send(F::OpenLoginTapped{});
    EXPECT_TRUE(model.isShowingLogin()); // the store's flag pushes silently
    EXPECT_TRUE(flow.sent.empty());
}

TEST(OnboardingViewModel, FollowsTheStoresPresentationsSilently)
{
    // The save-key screen is already presented before the model exists, so the model must take its
    // first value from the state and not wait for a change.
    F::State s = seen();
    s.isPresentingSaveKeyModal = true;
    s.pendingKey = QStringLiteral("ABCD-EFGH-JKMN-PQRS");
    s.message = QStringLiteral("Invalid account key");
    Flow flow(s);
    OnboardingViewModel model(flow.scoped());
    // Built over a store presenting the save-key screen: shown at once.
    EXPECT_TRUE(model.isShowingSaveKey());
    EXPECT_EQ(model.pendingKey(), QStringLiteral("ABCD-EFGH-JKMN-PQRS"));
    model.appeared();
    model.saveKeyPopped();
    EXPECT_EQ(flow.sent.back(), id<F::SaveKeyDismissed>());
    EXPECT_FALSE(flow.store.state().isPresentingSaveKeyModal);
    model.saveKeyPopped(); // nothing more to pop
    EXPECT_EQ(flow.sent.back(), id<F::SaveKeyDismissed>());
    // Checking the last action alone would also pass if the second pop had sent another dismissal;
    // the count rules that out.
    EXPECT_EQ(std::count(flow.sent.begin(), flow.sent.end(), id<F::SaveKeyDismissed>()), 1);

    // A sign-in that succeeds clears the store's flag: the screen pops without a dismissal.
    model.signIn();
    // Drops the record of signIn(), so the empty check below covers only what the success causes.
    flow.sent.clear();
    flow.store.send(F::LoginSucceeded{});
    EXPECT_FALSE(model.isShowingLogin());
    EXPECT_TRUE(flow.sent.empty());
}

TEST(OnboardingViewModel, ConsentLinksAndTheAlert)
{
    Flow flow(seen());
    // With a key already stored, creating an account has to ask before overwriting it; this is
    // what brings up the confirmation further down.
    flow.keychain.setActivationKey(QStringLiteral("ABCDEFGHJKMNPQRS"));
    OnboardingViewModel model(flow.scoped());
    EXPECT_TRUE(model.consentIsRich());
    // The link targets are short tokens, not addresses. openLink() matches them exactly, so of the
    // four calls below the full address and the capitalized "Terms" are ignored and two actions
    // remain.
    EXPECT_TRUE(model.consentText().contains(QStringLiteral("<a href=\"terms\">Terms of Use</a>")));
    EXPECT_TRUE(model.consentText().contains(QStringLiteral("<a href=\"privacy\">Privacy Policy</a>")));

    model.openLink(QStringLiteral("terms"));
    model.openLink(QStringLiteral("https://example.com/terms"));
    model.openLink(QStringLiteral("privacy"));
    model.openLink(QStringLiteral("Terms"));
    EXPECT_EQ(flow.sent, (std::vector{id<F::TermsLinkTapped>(), id<F::PrivacyLinkTapped>()}));
    // The URLs are opened by work that follows the actions, so the event loop has to turn before
    // they can be counted.
    test::drainEvents();
    EXPECT_EQ(flow.opened.size(), 2u);

    flow.sent.clear();
    model.createAccount();
    EXPECT_TRUE(model.isPresentingOverwriteConfirm());
    model.overwriteAlertClosed();
    EXPECT_FALSE(model.isPresentingOverwriteConfirm());
}

// Only the bracket-and-parenthesis link form becomes markup; HTML in the text is escaped and a
// backslash keeps a bracket literal. Unbalanced brackets, an empty label or a space in the target
// make the whole line fail with nullopt instead of giving a half-converted text.
TEST(ConsentLine, LinksOnlyAndEverythingElseEscaped)
{
    const struct {
        const char* text;
        std::optional<const char*> rich;
    } cases[] = {
        {"Agree to [Terms](terms).", "Agree to <a href=\"terms\">Terms</a>."},
        {"<b>bold</b> & [x](privacy)", "&lt;b&gt;bold&lt;/b&gt; &amp; <a href=\"privacy\">x</a>"},
        {"an escaped \\[bracket\\]", "an escaped [bracket]"},
        {"no links at all", "no links at all"},
        {"open [Terms(terms)", std::nullopt},
        {"[Terms](terms", std::nullopt},
        {"stray ] bracket", std::nullopt},
        {"[](terms)", std::nullopt},
        {"[x](a b)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rich = consentRichText(QString::fromUtf8(c.text));
        // Must stop the test on a mismatch: the comparison below dereferences the expected value
        // after checking only the actual one.
        ASSERT_EQ(rich.has_value(), c.rich.has_value());
        if (rich) {
            EXPECT_EQ(*rich, QString::fromUtf8(*c.rich));
        }
    }
}

// Puts the welcome view models on virtual time. There are two separate sources: the clock, whose
// advance() wakes waiting work, and now, the wall-clock date. Moving one does not move the other,
// so a test of something that uses both has to move both. The models take their time from a
// process-wide setting, which is why the destructor has to put it back.
class ViewTime : public ::testing::Test {
protected:
    ViewTime()
    {
        // The date callback reads the member on every call, so a test changes the time by
        // assigning to now.
        WelcomeViewTime::use(clock.clock(), Date{[this] { return now; }});
    }
    ~ViewTime() override
    {
        // Cancelled waits end on the next turn of the event loop.
        test::drainEvents();
        // Comes after the drain, so that cancelled waits finish while the virtual time is still
        // installed.
        WelcomeViewTime::reset();
        // Runs in the destructor body, while the capture member is still alive, and so covers the
        // whole test, including warnings raised by the drain.
        EXPECT_EQ(test::qtWarnings(capture), QStringList()) << "the views run without warnings";
    }

    LogCapture capture;
    TestClock clock;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(ViewTime, TheCopiedLookLastsThreeSecondsOrUntilTheScreenGoes)
{
    QStringList concealed;
    SaveKeyViewModel model;
    // Only the third callback is filled in, so the copy has to go through that one to be recorded.
    model.setPasteboard(Pasteboard{{}, {}, [&](const QString& text) { concealed.append(text); }});
    model.setKey(QStringLiteral("ABCD-EFGH-JKMN-PQRS"));
    model.setShown(true);
    EXPECT_EQ(model.keyCharacters(), QStringLiteral("ABCDEFGHJKMNPQRS"));
    EXPECT_EQ(model.spokenKey(), QStringLiteral("A B C D E F G H J K M N P Q R S"));

    int announcements = 0;
    QObject::connect(&model, &SaveKeyViewModel::copied, [&] { ++announcements; });
    model.copy();
    EXPECT_EQ(concealed, QStringList{QStringLiteral("ABCD-EFGH-JKMN-PQRS")}); // with its dashes
    EXPECT_TRUE(model.didCopy());
    EXPECT_EQ(model.copyTap(), 1);
    EXPECT_EQ(announcements, 1);
    model.copy(); // the button is disabled while copied
    EXPECT_EQ(concealed.size(), 1);
    // The two steps pin the edge: after 2,999 ms the copied look still holds, and the next
    // millisecond makes it 3,000 and ends it.
    clock.advance(2999ms);
    EXPECT_TRUE(model.didCopy());
    clock.advance(1ms);
    EXPECT_FALSE(model.didCopy());

    model.copy();
    clock.advance(1s);
    // Hiding the screen one second in ends the look at once, without the remaining two. The tap
    // count then stands at 2, which also shows that the tap made while copied was not counted.
    model.setShown(false);
    EXPECT_FALSE(model.didCopy());
    EXPECT_EQ(model.copyTap(), 2);
}

TEST_F(ViewTime, AKeyThatIsNotSixteenCharactersShowsPlainly)
{
    SaveKeyViewModel model;
    // Without dashes these have 8, 17, 0 and 15 characters. The last is 19 long as written, the
    // same as a well-formed key, so checking the raw length would wrongly accept it.
    for (const char* key : {"ABCD-EFGH", "ABCDEFGHJKMNPQRSX", "", "ABCD-EFGH-JKMN-PQR-"}) {
        model.setKey(QString::fromLatin1(key));
        EXPECT_EQ(model.keyCharacters(), QString()) << key;
    }
    // The same model recovers once a full key arrives, and dashes are not required.
    model.setKey(QStringLiteral("ABCDEFGHJKMNPQRS"));
    EXPECT_EQ(model.keyCharacters(), QStringLiteral("ABCDEFGHJKMNPQRS"));
}

// beamAtEnd is true from the moment the screen shows, so it names the side the beam is heading
// for, not where it is. It flips every 2,600 ms: toward the end from 0, back toward the start from
// 2,600, toward the end again from 5,200. The head's side flips with it, so the head leads in both
// directions.
TEST_F(ViewTime, TheBeamCrossesEveryTwoPointSixSecondsWithItsHeadInFront)
{
    SaveKeyViewModel model;
    EXPECT_EQ(clock.pendingSleepers(), 0); // nothing runs before the screen shows
    model.setShown(true);
    // Crossing leading to trailing, head trailing.
    EXPECT_TRUE(model.beamAtEnd());
    EXPECT_TRUE(model.beamHeadTrailing());
    EXPECT_TRUE(model.beamMoving());
    clock.advance(2599ms);
    EXPECT_TRUE(model.beamAtEnd());
    clock.advance(1ms);
    EXPECT_FALSE(model.beamAtEnd());
    EXPECT_FALSE(model.beamHeadTrailing());
    clock.advance(2600ms);
    EXPECT_TRUE(model.beamAtEnd());
    EXPECT_TRUE(model.beamHeadTrailing());

    // Reduce motion: parked at the start, nothing runs; turned off, it starts from the leading side.
    model.setReduceMotion(true);
    EXPECT_FALSE(model.beamAtEnd());
    // Parking has to cancel the pending wait too; a sleeper left behind would flip the beam later
    // despite reduced motion.
    EXPECT_EQ(clock.pendingSleepers(), 0);
    model.setReduceMotion(false);
    EXPECT_TRUE(model.beamAtEnd());
    EXPECT_TRUE(model.beamHeadTrailing());
    model.setShown(false);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

// The token goes up only when work ends while a message is present, so the message has to be set
// before isWorking drops. Ending without one leaves the token at 0.
TEST_F(ViewTime, AFailedConfirmationGivesAFreshSlide)
{
    SaveKeyViewModel model;
    model.setIsWorking(true);
    model.setIsWorking(false); // ended without a message: the completed slide stays
    EXPECT_EQ(model.slideResetToken(), 0);
    model.setIsWorking(true);
    model.setHasMessage(true);
    model.setIsWorking(false);
    EXPECT_EQ(model.slideResetToken(), 1);
}

TEST_F(ViewTime, TheCaretBlinksWithTheWallClockOnlyWhileShown)
{
    KeyRowModel row;
    row.setCharacters(QStringLiteral("ABCDEFG"));
    // -1 means that no group holds the caret.
    EXPECT_EQ(row.caretGroup(), -1);
    row.setShowsCaret(true);
    // Seven characters in groups of four put the caret in group 7 / 4 = 1. That group shows "EFG"
    // and one placeholder for its free place, and the two groups after it are all placeholders.
    EXPECT_EQ(row.caretGroup(), 1);
    EXPECT_EQ(row.typed(), (QStringList{QStringLiteral("ABCD"), QStringLiteral("EFG"), QString(), QString()}));
    EXPECT_EQ(row.placeholders(), (QStringList{QString(), QStringLiteral("X"), QStringLiteral("XXXX"), QStringLiteral("XXXX")}));
    EXPECT_FALSE(row.isBlinking()); // not live yet

    // Blinking needs all three: the caret shown, the row live and reduced motion off.
    row.setLive(true);
    EXPECT_TRUE(row.isBlinking());
    EXPECT_EQ(row.caretOpacity(), 1.0); // an even half-second
    // The opacity follows the half-second that now falls in, and the clock's tick only makes the
    // row look again, so both have to move. From noon, 500 ms is an odd half-second and hides the
    // caret; 1,000 ms is even and shows it.
    now = now.addMSecs(500);
    clock.advance(KeyRowModel::tick);
    EXPECT_EQ(row.caretOpacity(), 0.0);
    now = now.addMSecs(500);
    clock.advance(KeyRowModel::tick);
    EXPECT_EQ(row.caretOpacity(), 1.0);

    // At 1,500 ms the caret would be in its hidden half, so the full opacity below comes from
    // reduced motion and not from the time.
    now = now.addMSecs(500);
    row.setReduceMotion(true);
    EXPECT_FALSE(row.isBlinking());
    EXPECT_EQ(row.caretOpacity(), 1.0);
    row.setReduceMotion(false);
    row.setLive(false);
    EXPECT_FALSE(row.isBlinking());
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(OnboardingSample, NinetyDaysAndTwentySixBarsEndingToday)
{
    // On this date Berlin is one hour ahead of UTC, so 23:30 on the 28th is 00:30 on the 29th
    // there. The sample has to take its days from the given zone, not from the UTC date.
    const QTimeZone zone("Europe/Berlin");
    // Late in the evening UTC is already the next day in Berlin.
    const auto s = OnboardingSample::snapshot(QDateTime(QDate(2026, 3, 28), QTime(23, 30), Qt::UTC), zone);
    const QDate today(2026, 3, 29);
    // Stops the test on a wrong size, since the checks below index into the days.
    ASSERT_EQ(s.days.size(), 90u);
    EXPECT_EQ(s.days.back().start, today.startOfDay(zone));
    // Ninety days counting today, so the first one is 89 days back, 30 December 2025.
    EXPECT_EQ(s.days.front().start, today.addDays(-89).startOfDay(zone));
    EXPECT_EQ(s.days[7].protectedSeconds, 320);
    // 83 days back is index 89 - 83 = 6 of the days, not the first of them.
    EXPECT_EQ(s.since, today.addDays(-83).startOfDay(zone));
    EXPECT_EQ(s.protectedSeconds, 14'820);
    EXPECT_EQ(s.trafficBytes, 223'000'002);
    EXPECT_EQ(s.succeeded, 118);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(s.killSwitchBlocks, 13);
    // One day in seconds, so each bar covers a single day.
    EXPECT_EQ(s.bucketWidth, 86'400);
    EXPECT_EQ(s.baseline, (AnalyticsSnapshot::Baseline{9'828, 147'884'211, 0}));
    ASSERT_EQ(s.buckets.size(), 26u);
    // A sample of the 26 bars, with both ends included; bars not listed here are not checked.
    const struct {
        int index;
        std::int64_t seconds;
        std::int64_t bytes;
        std::int64_t red;
    } rows[] = {{0, 64, 2'207'484, 0},   {1, 320, 4'231'012, 0}, {13, 320, 1'594'294, 0}, {14, 64, 0, 11},
                {17, 320, 5'580'030, 0}, {23, 128, 0, 4},        {24, 192, 5'028'159, 0}, {25, 256, 1'471'656, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        const auto& b = s.buckets[std::size_t(r.index)];
        // Index 25 is today and index 0 is 25 days earlier, 4 March.
        EXPECT_EQ(b.start, today.addDays(r.index - 25).startOfDay(zone));
        EXPECT_EQ(b.protectedSeconds, r.seconds);
        EXPECT_EQ(b.trafficBytes, r.bytes);
        EXPECT_EQ(b.red, r.red);
    }
}
