// The settings feature under the test store: Account & Security, the key change, the devices,
// the tear-downs and diagnostics, with the services as recording doubles on virtual time.
#include "settings_test_script.h"

#include "shared/halvo_log.h"
#include "shared/keychain_error.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <numeric>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using F = SettingsFeature;
using Op = InMemoryKeychainBackend::Operation;

namespace {

// The two keys differ in their first letter, so the confirm table can shorten them to A for this
// one and W for the pending one.
const QString currentKey = QStringLiteral("ABCD2345EFGH6789");
const QString pendingKey = QStringLiteral("WXYZ2345WXYZ6789");

// The ids chosen here turn up in the recorded calls: ending this device gives "terminate dev-1",
// and the calls made for the account carry hv1234abcd5678. A test that changes the session has to
// change the expected calls with it.
F::State signedIn()
{
    F::State s;
    s.authSession.set(AuthSessionState{QStringLiteral("token"), QStringLiteral("hv1234abcd5678"), QStringLiteral("dev-1"),
                                       QStringLiteral("active"), std::nullopt});
    return s;
}

// Starts a test with the pane already open, which skips the biometric check. The flag matters
// beyond display: with it false, a key that arrives is dropped and an appearance loads nothing.
F::State unlocked()
{
    F::State s = signedIn();
    s.isPresentingSignInSecurity = true;
    return s;
}

// Takes the error by value with its own type, because make_exception_ptr stores the static type it
// is given. Passing an error through a base class here would slice it and change how it is mapped.
SettingsFailure failure(auto error)
{
    return SettingsFailure::of(std::make_exception_ptr(error));
}

// qtTrId gives back the id itself when no translation is found, so a comparison against tr() holds
// with or without a catalogue. The tests that spell out English text do need the catalogue loaded.
QString tr(const char* id)
{
    return qtTrId(id);
}

} // namespace

// Account & Security

TEST(SettingsAccess, UnlockThenAppearReadsTheKeyAndLoadsTheDevicesTogether)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    // The delay keeps the device list in flight while the key arrives at once, so the two loads
    // can be told apart. Had the key waited for the list, the receive before the clock moves would
    // find nothing.
    script.fetchDelay = 100ms;
    script.fetch = [] { return DevicesListResponse{{device("me", "active", {}, true)}, 5}; };
    TestStore<F> store(signedIn(), script.deps());
    // A send without a closure expects the state to stay as it was. The tap by itself unlocks
    // nothing; the pane opens when the answer to the check comes back as an action.
    store.send(F::SignInSecurityTapped{});
    store.receive(F::SignInSecurityAuthResult{true}, [](auto& s) { s.isPresentingSignInSecurity = true; });
    store.send(F::SignInSecurityAppeared{}, [](auto& s) { s.isLoadingDevices = true; });
    store.receive(F::ActivationKeyLoaded{currentKey}, [](auto& s) { s.activationKey = currentKey; });
    EXPECT_TRUE(store.state().isLoadingDevices) << "the list is still on its way when the key arrives";
    script.clock.advance(100ms);
    store.receive<F::DevicesLoaded>([](auto& s) {
        s.devices = {device("me", "active", {}, true)};
        s.deviceLimit = 5;
        s.isLoadingDevices = false;
    });
    // The check has to be the first call recorded, ahead of the fetch, and it carries the prompt
    // for viewing credentials.
    EXPECT_EQ(script.calls.front(), QStringLiteral("biometric ") + tr("settings.biometric.view_credentials"));
}

// Three actions are sent to a pane that is not open, and none may change the state or start a
// load. A key read that finishes after the pane has closed would otherwise put the key back into
// the state behind the lock.
TEST(SettingsAccess, ARefusedCheckStaysLockedAndAKeyAfterTheCloseIsDropped)
{
    SettingsScript script;
    script.biometricAnswer = false;
    TestStore<F> store(signedIn(), script.deps());
    store.send(F::SignInSecurityTapped{});
    store.receive(F::SignInSecurityAuthResult{false});
    store.send(F::ActivationKeyLoaded{currentKey});
    store.send(F::SignInSecurityAppeared{});
}

// Each block covers one situation when the window loses focus: idle, deletion running, key change
// running. The close happens at once in the first and is owed in the other two, to be paid by
// whichever action ends the work.
TEST(SettingsAccess, DeactivationScrubsWhenIdleAndDefersDuringADeletionOrAKeyChange)
{
    // One capture spans all three blocks. That works because each block looks for a different
    // message, so a line logged earlier cannot satisfy a later check.
    LogCapture logs;
    {
        SettingsScript script;
        F::State s = unlocked();
        s.activationKey = currentKey;
        s.devices = {device("a")};
        TestStore<F> store(s, script.deps());
        // With nothing running, a single action closes the pane and drops both the key and the
        // device list.
        store.send(F::SignInSecurityDeactivated{SignInSecurityDeactivation::scenePhase}, [](auto& s) {
            s.isPresentingSignInSecurity = false;
            s.activationKey.reset();
            s.devices.clear();
        });
        EXPECT_TRUE(logs.contains(QStringLiteral("sign-in & security: scrubbed on scene phase")));
    }
    {
        SettingsScript script;
        F::State s = unlocked();
        s.activationKey = currentKey;
        s.isPresentingDeleteAccount = true;
        s.isDeletingAccount = true;
        TestStore<F> store(s, script.deps());
        // A running deletion keeps the pane open so that its result still has a place to show, but
        // the key leaves the state immediately. Deferring applies to the close, not to the secret.
        store.send(F::SignInSecurityDeactivated{SignInSecurityDeactivation::resignActive}, [](auto& s) {
            s.isSignInSecurityPopDeferred = true;
            s.activationKey.reset();
        });
        EXPECT_TRUE(logs.contains(QStringLiteral("sign-in & security: pop deferred on resign-active — deletion in flight")));
        // The pane still counts as presented here, yet a late key and a new appearance are both
        // ignored. The owed close therefore has to block loading as well, or the key just cleared
        // would come back.
        store.send(F::ActivationKeyLoaded{currentKey});
        store.send(F::SignInSecurityAppeared{});
        // A failed deletion does not carry out the owed close. The error stays on screen until the
        // person leaves it, and that dismissal is what closes both screens and clears the debt.
        store.send(F::DeleteAccountResult{failure(std::runtime_error("offline"))}, [](auto& s) {
            s.isDeletingAccount = false;
            s.deleteAccountError = tr("settings.delete_account.failed");
        });
        store.send(F::DeleteAccountScreenDismissed{}, [](auto& s) {
            s.isPresentingSignInSecurity = false;
            s.isPresentingDeleteAccount = false;
            s.isSignInSecurityPopDeferred = false;
            s.deleteAccountError.reset();
        });
    }
    {
        SettingsScript script;
        F::State s = unlocked();
        s.keyRotation = KeyRotationAttempt{true, std::nullopt};
        TestStore<F> store(s, script.deps());
        store.send(F::SignInSecurityDeactivated{SignInSecurityDeactivation::scenePhase},
                   [](auto& s) { s.isSignInSecurityPopDeferred = true; });
        EXPECT_TRUE(logs.contains(QStringLiteral("sign-in & security: pop deferred on scene phase — key change in flight")));
        // For a key change the result itself settles the close: the attempt ends and the pane
        // locks in the same action. An unconfirmed outcome raises no failure here.
        store.send(F::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::unconfirmed}, [](auto& s) {
            s.keyRotation.reset();
            s.isSignInSecurityPopDeferred = false;
            s.isPresentingSignInSecurity = false;
        });
    }
}

// The second tap restarts the two-second timer instead of adding another. With taps at 0 and 1500
// ms, the confirmation is still shown at 3499 ms and ends at 3500 ms; a surviving first timer
// would have ended it at 2000 ms.
TEST(SettingsAccess, TwoCopiesWithinTwoSecondsEndTwoSecondsAfterTheSecond)
{
    SettingsScript script;
    F::State s = unlocked();
    s.activationKey = currentKey;
    TestStore<F> store(s, script.deps());
    store.send(F::CopyKeyTapped{}, [](auto& s) { s.didCopyActivationKey = true; });
    script.clock.advance(1500ms);
    // No change is expected because the flag is already set, but the key is written to the
    // clipboard again, which the two entries checked at the end confirm.
    store.send(F::CopyKeyTapped{});
    script.clock.advance(1999ms);
    EXPECT_TRUE(store.state().didCopyActivationKey);
    script.clock.advance(1ms);
    store.receive(F::KeyCopyConfirmationExpired{}, [](auto& s) { s.didCopyActivationKey = false; });
    // The parentheses build a vector holding the same string twice; braces could pick another
    // constructor. The recorded prefix tells how the text was copied: concealed for the key, where
    // the account id is copied as plain.
    EXPECT_EQ(script.copied, (std::vector<QString>(2, QStringLiteral("concealed ") + currentKey)));
}

// Grouping needs both the hv prefix and a length of exactly 14: hv, then three groups of four, in
// upper case. Thirteen characters, fifteen characters or an xx prefix are copied exactly as
// stored, since a guessed grouping would produce a wrong id.
TEST(SettingsAccess, TheAccountIdIsCopiedGroupedOnlyWhenItIsAnHvCodeOfFourteen)
{
    const struct {
        const char* id;
        const char* copied;
    } cases[] = {
        {"hv1234abcd5678", "HV-1234-ABCD-5678"},
        {"hv1234abcd567", "hv1234abcd567"},
        {"hv1234abcd56789", "hv1234abcd56789"},
        {"xx1234abcd5678", "xx1234abcd5678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SettingsScript script;
        F::State s = signedIn();
        s.authSession.update([&](AuthSessionState& a) { a.accountId = QString::fromUtf8(c.id); });
        TestStore<F> store(s, script.deps());
        store.send(F::AccountIDTapped{}, [](auto& s) { s.didCopyAccountID = true; });
        EXPECT_EQ(script.copied, std::vector<QString>{QStringLiteral("plain ") + QString::fromUtf8(c.copied)});
        script.clock.advance(2s);
        store.receive(F::AccountIDCopyConfirmationExpired{}, [](auto& s) { s.didCopyAccountID = false; });
    }
}

// Key change

TEST(SettingsKeyChange, FailuresMapToTheirAlerts)
{
    using R = std::optional<KeyRotationFailure>;
    // The wait in seconds is divided by 3600 and rounded up, so 3600 gives 1 hour, 3601 gives 2
    // and 43200 gives 12. A missing wait becomes the general rate-limit alert. An expired session
    // maps to no failure at all, which is why the expected value is optional.
    const struct {
        std::exception_ptr error;
        R expected;
    } cases[] = {
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(1.0)), KeyRotationFailure::changedTooRecently(1)},
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(3600.0)), KeyRotationFailure::changedTooRecently(1)},
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(3601.0)), KeyRotationFailure::changedTooRecently(2)},
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(7200.0)), KeyRotationFailure::changedTooRecently(2)},
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(43200.0)), KeyRotationFailure::changedTooRecently(12)},
        // 2^62 s: far more hours than an int holds.
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(4611686018427387904.0)),
         KeyRotationFailure::changedTooRecently(2147483647)},
        {std::make_exception_ptr(KeyRotationError::changedTooRecently(std::nullopt)), KeyRotationFailure::rateLimited()},
        {std::make_exception_ptr(KeyRotationError::rateLimited()), KeyRotationFailure::rateLimited()},
        {std::make_exception_ptr(KeyRotationPreLoginError::loginRateLimited()), KeyRotationFailure::rateLimited()},
        {std::make_exception_ptr(KeyRotationPreLoginError::loginFailed()), KeyRotationFailure::notChanged()},
        {std::make_exception_ptr(AuthError::accountSuspended()), KeyRotationFailure::accountSuspended()},
        {std::make_exception_ptr(AuthError::sessionExpired()), std::nullopt},
        {std::make_exception_ptr(ReauthenticationError::keyRefused()), KeyRotationFailure::notChanged()},
        {std::make_exception_ptr(std::runtime_error("offline")), KeyRotationFailure::notChanged()},
    };
    for (const auto& c : cases) {
        // The table has no name column, so the description of the error identifies the failing
        // row.
        SCOPED_TRACE(errorDescription(c.error).toStdString());
        EXPECT_EQ(F::keyRotationFailure(c.error), c.expected);
    }
    EXPECT_EQ(KeyRotationFailure::changedTooRecently(2).title(), QStringLiteral("Key Changed Recently"));
    EXPECT_TRUE(KeyRotationFailure::changedTooRecently(2).message().contains(QStringLiteral("again in 2 hours")));
    // The capped number has to reach the text too. 2^62 seconds is about 1.28 * 10^15 hours, so an
    // unchecked conversion to int would overflow before the message was built.
    EXPECT_TRUE(F::keyRotationFailure(std::make_exception_ptr(KeyRotationError::changedTooRecently(4611686018427387904.0)))
                    ->message()
                    .contains(QStringLiteral("again in 2147483647 hours")));
    EXPECT_EQ(KeyRotationFailure::accountSuspended().title(), QStringLiteral("Key Not Changed"));
}

// Runs the confirm step without a store, so the outcome, the keys left in the keychain and the log
// line can be checked for each point of failure. The rule across the rows is that the pending key
// goes away only after a definite answer: it is adopted when confirmed and deleted when refused,
// and kept when the answer is missing or is about the account.
TEST(SettingsKeyChange, ConfirmOutcomesWithEachStepFailing)
{
    const struct {
        const char* name;
        // Runs after the keys are in place and changes one thing about an otherwise successful
        // confirm.
        std::function<void(SettingsScript&)> arrange;
        KeyChangeConfirmOutcome outcome;
        // A stands for the original key, W for another stored key, a dash for no key and a
        // question mark for a slot that is not compared. "W,-" thus means that the pending key
        // became current and its slot was emptied.
        const char* keysAfter; // current key, pending key
        const char* logLine;
    } cases[] = {
        {"confirmed", [](SettingsScript&) {}, KeyChangeConfirmOutcome::confirmed, "W,-", nullptr},
        {"nothing pending", [](SettingsScript& s) { s.keychain.deletePendingActivationKey(); },
         KeyChangeConfirmOutcome::nothingPending, "A,-", nullptr},
        {"pending unreadable", [](SettingsScript& s) { s.failKeychain(Op::copyData, "activation_key_pending", -25293); },
         KeyChangeConfirmOutcome::unconfirmed, "A,?", "change key: confirm not sent — pending-key read failed, OSStatus=-25293"},
        {"refused", [](SettingsScript& s) { s.confirm = [](const QString&) { throw ReauthenticationError::keyRefused(); }; },
         KeyChangeConfirmOutcome::voided, "A,-", nullptr},
        {"refused, delete fails",
         [](SettingsScript& s) {
             // The refusal decides the outcome even when the clean-up fails. The change is
             // reported as voided while the dead pending key stays behind, hence "A,W", and a
             // later confirm gets another chance to remove it.
             s.confirm = [](const QString&) { throw ReauthenticationError::keyRefused(); };
             s.failKeychain(Op::remove, "activation_key_pending");
         },
         KeyChangeConfirmOutcome::voided, "A,W",
         "change key: void change — pending-key delete failed, OSStatus=-25308; the next confirm retries it"},
        {"session ended", [](SettingsScript& s) { s.confirm = [](const QString&) { throw AuthError::sessionExpired(); }; },
         KeyChangeConfirmOutcome::sessionEnded, "A,W", nullptr},
        {"suspended", [](SettingsScript& s) { s.confirm = [](const QString&) { throw AuthError::accountSuspended(); }; },
         KeyChangeConfirmOutcome::accountSuspended, "A,W", nullptr},
        {"no verdict", [](SettingsScript& s) { s.confirm = [](const QString&) { throw KeyRotationError::unconfirmed(); }; },
         KeyChangeConfirmOutcome::unconfirmed, "A,W",
         "change key: confirm got no verdict (KeyRotationError.unconfirmed) — the pending key is kept and confirm is repeated "
         "later"},
        {"adoption fails",
         [](SettingsScript& s) {
             // Both ways of writing the entry are made to fail, so the adoption cannot succeed by
             // adding where it could not update. The service has already accepted the new key at
             // this point, so the pending copy must survive: deleting it would lose the key that
             // now works.
             s.failKeychain(Op::add, "activation_key");
             s.failKeychain(Op::update, "activation_key");
         },
         KeyChangeConfirmOutcome::unconfirmed, "A,W",
         "change key: confirmed, but the pending key could not be made current: KeychainError.unexpectedStatus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        SettingsScript script;
        // The keys are stored before the row is arranged. In the other order, the injected add and
        // update failures would hit this preparation instead of the code being tested.
        script.keychain.setActivationKey(currentKey);
        script.keychain.setPendingActivationKey(pendingKey);
        script.keychain.setPendingActivationKeyAcknowledged();
        c.arrange(script);
        std::optional<KeyChangeConfirmResult> result;
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame.
        // It therefore needs a name and has to outlive the task; calling a temporary lambda would
        // leave the resumed body with dangling references.
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await F::confirmKeyChange(script.deps().get<AccountClient>().confirmKeyChange, script.keychain,
                                                  &HalvoLog::category("settings"));
        };
        auto task = run();
        // The confirm moves between queued events and the virtual clock. The first drain brings it
        // to the service call, advancing by zero fires what is due now, and the second drain lets
        // the keychain work that follows the answer finish.
        drainEvents();
        script.clock.advance(0ms);
        drainEvents();
        // Stops the row here if the task never finished, because the next lines dereference the
        // result.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, c.outcome);
        // The new key is handed back on success alone. In the adoption failure the service agreed,
        // but the caller still gets no key, since it is not the current one in the keychain.
        EXPECT_EQ(result->newKey.has_value(), c.outcome == KeyChangeConfirmOutcome::confirmed);
        // Lifts the read failure that one row injected, because the check below reads the same
        // entry.
        script.backend->setStatus(Op::copyData, QStringLiteral("activation_key_pending"), std::nullopt);
        const auto initial = [](const std::optional<QString>& k) {
            return !k ? QStringLiteral("-") : *k == currentKey ? QStringLiteral("A") : QStringLiteral("W");
        };
        const QString keys = initial(script.keychain.getActivationKey()) + u','
                           + initial(script.keychain.getPendingActivationKey());
        // The row marked with a question mark is judged by its outcome and log line instead of by
        // the stored keys.
        if (QString::fromUtf8(c.keysAfter) != QStringLiteral("A,?")) {
            EXPECT_EQ(keys, QString::fromUtf8(c.keysAfter));
        }
        if (c.logLine) {
            EXPECT_TRUE(logs.contains(QString::fromUtf8(c.logLine))) << logs.messages().join(u'\n').toStdString();
        }
    }
}

// A refused confirm removes the pending key on the keychain worker: a locked keyring must not
// hold the interface.
TEST(SettingsKeyChange, AVoidedChangeRemovesThePendingKeyOffTheMainThread)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keychain.setPendingActivationKey(pendingKey);
    script.keychain.setPendingActivationKeyAcknowledged();
    script.confirm = [](const QString&) { throw ReauthenticationError::keyRefused(); };
    // The wrapper goes on a copy of the client. The original in the script stays unwrapped, so the
    // final read and the captured delete do not pass through the counter.
    KeychainClient keychain = script.keychain;
    QThread* const main = QThread::currentThread();
    // The counters are atomic because the delete is expected on a worker thread while the test
    // reads them on its own.
    std::atomic<int> onMain = 0, offMain = 0;
    // The real delete is captured by value before the member is replaced, so the wrapper calls the
    // original and not itself.
    keychain.deletePendingActivationKey = [remove = script.keychain.deletePendingActivationKey, main, &onMain, &offMain] {
        ++(QThread::currentThread() == main ? onMain : offMain);
        remove();
    };
    std::optional<KeyChangeConfirmResult> result;
    auto confirm = [&]() -> QCoro::Task<void> {
        result = co_await F::confirmKeyChange(script.deps().get<AccountClient>().confirmKeyChange, keychain,
                                              &HalvoLog::category("settings"));
    };
    auto task = confirm();
    drainEvents();
    script.clock.advance(0ms);
    drainEvents();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, KeyChangeConfirmOutcome::voided);
    // Both counts are needed. Zero on the main thread alone would also hold if the delete had not
    // run at all.
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_EQ(offMain.load(), 1);
    EXPECT_EQ(script.keychain.getPendingActivationKey(), std::nullopt);
}

// The stored pending key picks one of three paths. With none, the alert asks before a new change;
// with one not yet acknowledged, that same key is shown again to be saved; with one acknowledged,
// the confirm is sent straight away.
TEST(SettingsKeyChange, ChangeKeyTapFollowsThePendingKey)
{
    {
        SettingsScript script;
        TestStore<F> store(unlocked(), script.deps());
        store.send(F::ChangeKeyTapped{}, [](auto& s) { s.isPresentingChangeKeyAlert = true; });
    }
    {
        SettingsScript script;
        script.keychain.setPendingActivationKey(pendingKey);
        TestStore<F> store(unlocked(), script.deps());
        store.send(F::ChangeKeyTapped{}, [](auto& s) { s.rotatedKey = pendingKey; });
        EXPECT_TRUE(script.calls.empty()) << "no second prepare";
    }
    // An acknowledgement that cannot be read is treated like one that is present, so both rows end
    // in the same confirm.
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "acknowledged");
        SettingsScript script;
        script.keychain.setActivationKey(currentKey);
        script.keychain.setPendingActivationKey(pendingKey);
        script.keychain.setPendingActivationKeyAcknowledged();
        // The failure is injected after the marker was written, so the entry exists and just
        // cannot be read.
        if (unreadable)
            script.failKeychain(Op::copyData, "activation_key_pending_ack");
        TestStore<F> store(unlocked(), script.deps());
        store.send(F::ChangeKeyTapped{}, [](auto& s) { s.keyRotation = KeyRotationAttempt{true, std::nullopt}; });
        script.clock.advance(0ms);
        store.receive(F::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::confirmed}, [](auto& s) { s.keyRotation.reset(); });
        // The web copy of the key is updated one second after the change is confirmed, so the
        // clock has to move on before the call shows up.
        script.clock.advance(1s);
        EXPECT_EQ(script.calls.back(), QStringLiteral("webUpdate hv1234abcd5678 ") + pendingKey);
    }
}

// Follows one change from the alert to the web update, with a repeated tap at each of the two
// waiting points. The new key passes through three stages: pending, pending and acknowledged, then
// current.
TEST(SettingsKeyChange, PrepareSaveConfirmAndInFlightGuards)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keyChangeDelay = 100ms;
    // Asks the double directly which key it will hand out. This leaves no entry in the call list,
    // which is compared in full further down.
    const QString newKey = script.prepare({});
    F::State s = unlocked();
    // A different account id shows that the web update takes its id from the session.
    s.authSession.update([](AuthSessionState& a) { a.accountId = QStringLiteral("acct-1"); });
    TestStore<F> store(s, script.deps());
    store.send(F::ChangeKeyConfirmed{}, [](auto& s) { s.keyRotation = KeyRotationAttempt{true, std::nullopt}; });
    store.send(F::ChangeKeyConfirmed{}); // in flight: nothing more
    script.clock.advance(100ms);
    // The attempt ends when the key is shown, not when the change is complete. Between here and
    // the save nothing is in flight, so leaving the screen costs no running work.
    store.receive(F::KeyChangePrepared{newKey}, [&](auto& s) {
        s.keyRotation.reset();
        s.rotatedKey = newKey;
    });
    // The current key is used for a fresh login before the prepare. The exact list also proves
    // that the second tap sent nothing.
    EXPECT_EQ(script.calls, (std::vector<QString>{QStringLiteral("login ") + currentKey, QStringLiteral("prepare ") + currentKey}));
    EXPECT_EQ(script.keychain.getPendingActivationKey(), newKey);
    // The key is stored before it has been acknowledged. If the process stopped now, the next
    // visit would find it without the marker and offer it for saving again instead of confirming a
    // key that nobody has written down.
    EXPECT_FALSE(script.keychain.getPendingActivationKeyAcknowledged());
    store.send(F::RotatedKeySaved{}, [](auto& s) { s.keyRotation = KeyRotationAttempt{true, std::nullopt}; });
    EXPECT_TRUE(script.keychain.getPendingActivationKeyAcknowledged()) << "the slide marker is written before the confirm";
    // Ignored while the confirm is running; the count of one confirm below depends on it.
    store.send(F::RotatedKeySaved{});
    script.clock.advance(100ms);
    store.receive(F::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::confirmed}, [](auto& s) {
        s.keyRotation.reset();
        s.rotatedKey.reset();
    });
    // Adoption moves the key: it becomes current and the pending slot is emptied, so a later tap
    // on the change row starts a new change instead of repeating this one.
    EXPECT_EQ(script.keychain.getActivationKey(), newKey);
    EXPECT_EQ(script.keychain.getPendingActivationKey(), std::nullopt);
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), QStringLiteral("confirm ") + newKey), 1);
    // Pins the delay from both sides: nothing at 999 ms after the confirm, the web update at 1000
    // ms.
    script.clock.advance(999ms);
    EXPECT_EQ(script.calls.back(), QStringLiteral("confirm ") + newKey);
    script.clock.advance(1ms);
    EXPECT_EQ(script.calls.back(), QStringLiteral("webUpdate acct-1 ") + newKey);
    AuthSession::end(std::nullopt);
}

// Closing the pane does not cancel a running prepare. The service has issued a key by then, so it
// is stored all the same and becomes the first thing the next visit shows.
TEST(SettingsKeyChange, APrepareAfterTheCloseIsOfferedAtTheNextVisit)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keyChangeDelay = 100ms;
    const QString newKey = script.prepare({});
    TestStore<F> store(unlocked(), script.deps());
    store.send(F::ChangeKeyConfirmed{}, [](auto& s) { s.keyRotation = KeyRotationAttempt{true, std::nullopt}; });
    // Unlike a loss of focus, a dismissal by the person closes the pane at once even with a change
    // in flight. The attempt stays in the state until its result arrives.
    store.send(F::SignInSecurityDismissed{}, [](auto& s) { s.isPresentingSignInSecurity = false; });
    script.clock.advance(100ms);
    // The result ends the attempt without showing the key, because the pane it belongs to is
    // closed. From here the keychain holds the sole copy that the next visit can offer.
    store.receive<F::KeyChangePrepared>([](auto& s) { s.keyRotation.reset(); });
    store.send(F::SignInSecurityAuthResult{true}, [](auto& s) { s.isPresentingSignInSecurity = true; });
    store.send(F::SignInSecurityAppeared{}, [](auto& s) { s.isLoadingDevices = true; });
    // The pending key is delivered ahead of the current one, and the list comes last once the
    // clock is advanced. The receives follow that order.
    store.receive(F::PendingKeyLoaded{newKey}, [&](auto& s) { s.rotatedKey = newKey; });
    store.receive(F::ActivationKeyLoaded{currentKey}, [](auto& s) { s.activationKey = currentKey; });
    script.clock.advance(0ms);
    store.receive<F::DevicesLoaded>([](auto& s) { s.isLoadingDevices = false; });
    AuthSession::end(std::nullopt);
}

// Going back from the new key while a close is owed carries the close out: the pane locks, the
// pending key waits and is offered again at the next visit.
TEST(SettingsKeyChange, BackFromTheNewKeyWithACloseOwedLocksThePane)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keychain.setPendingActivationKey(pendingKey);
    F::State s = unlocked();
    s.rotatedKey = pendingKey;
    TestStore<F> store(s, script.deps());
    // No attempt is running here; the new key on screen is enough to defer the close. Locking at
    // this moment would take away a key that the person may still be writing down.
    store.send(F::SignInSecurityDeactivated{SignInSecurityDeactivation::scenePhase},
               [](auto& s) { s.isSignInSecurityPopDeferred = true; });
    store.send(F::RotatedKeyScreenDismissed{}, [](auto& s) {
        s.rotatedKey.reset();
        s.isSignInSecurityPopDeferred = false;
        s.isPresentingSignInSecurity = false;
    });
    // Leaving the screen is not a refusal. The pending key stays stored and unacknowledged, which
    // is what makes the next visit offer it again.
    EXPECT_EQ(script.keychain.getPendingActivationKey(), pendingKey);

    store.send(F::SignInSecurityAuthResult{true}, [](auto& s) { s.isPresentingSignInSecurity = true; });
    store.send(F::SignInSecurityAppeared{}, [](auto& s) { s.isLoadingDevices = true; });
    store.receive(F::PendingKeyLoaded{pendingKey}, [](auto& s) { s.rotatedKey = pendingKey; });
    store.receive(F::ActivationKeyLoaded{currentKey}, [](auto& s) { s.activationKey = currentKey; });
    script.clock.advance(0ms);
    store.receive<F::DevicesLoaded>([](auto& s) { s.isLoadingDevices = false; });

    // Without a close owed, going back only drops the screen.
    store.send(F::RotatedKeyScreenDismissed{}, [](auto& s) { s.rotatedKey.reset(); });
}

// A voided change takes the new key off the screen, since the service has refused it, and keeps
// the attempt in a stopped form that carries the failure. The alert and the attempt are then
// cleared together by the dismissal.
TEST(SettingsKeyChange, AVoidedConfirmKeepsItsFailureUntilTheAlertIsDismissed)
{
    SettingsScript script;
    F::State s = unlocked();
    s.rotatedKey = pendingKey;
    s.keyRotation = KeyRotationAttempt{true, std::nullopt};
    TestStore<F> store(s, script.deps());
    store.send(F::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::voided}, [](auto& s) {
        s.rotatedKey.reset();
        s.keyRotation = KeyRotationAttempt{false, KeyRotationFailure::notChanged()};
        s.keyRotationFailure = KeyRotationFailure::notChanged();
    });
    store.send(F::KeyRotationFailureDismissed{}, [](auto& s) {
        s.keyRotationFailure.reset();
        s.keyRotation.reset();
    });
}

// The text gives a number only when the list can be trusted to be complete. While it is loading,
// after an error or when it is empty, the wording for an unknown number is used, even if older
// devices are still in the state.
TEST(SettingsKeyChange, TheAlertTextFollowsTheDeviceList)
{
    const QString unknown = tr("settings.change_key.alert_message.others_unknown");
    const struct {
        const char* name;
        std::function<void(F::State&)> arrange;
        QString expected;
    } cases[] = {
        {"loading",
         [](F::State& s) {
             s.isLoadingDevices = true;
             s.devices = {device("a")};
         },
         unknown},
        {"failed",
         [](F::State& s) {
             s.devicesError = QStringLiteral("x");
             s.devices = {device("a")};
         },
         unknown},
        {"empty", [](F::State&) {}, unknown},
        {"no others",
         [](F::State& s) {
             // This device and a pending one are both left out, so the count is zero and the plain
             // message is used.
             s.devices = {device("me", "active", {}, true), device("b", "pending")};
         },
         tr("settings.change_key.alert_message")},
        {"two others",
         [](F::State& s) {
             // Of four devices two are counted. The current one is excluded, and "Active" with a
             // capital does not match the status, which leaves a and b.
             s.devices = {device("me", "active", {}, true), device("a"), device("b"), device("c", "Active")};
         },
         QStringLiteral("Your current key stops working and you get a new one to save. This device stays signed in. 2 other "
                        "active connections will be signed out and disconnected.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::State s;
        c.arrange(s);
        EXPECT_EQ(s.changeKeyAlertMessage(), c.expected);
    }
}

// Devices

TEST(SettingsDevices, EveryOrderOfAMixedListSortsToOneList)
{
    // Parsed and unparsed timestamps mixed: a comparison by text between some pairs and by date
    // between others would cycle; the order must be total.
    std::vector<Device> devices = {
        device("cur", "active", "2020-01-01T00:00:00Z", true),
        device("a", "active", "2024-05-01T10:00:00+02:00"),
        device("b", "active", "2024-05-01T09:30"),
        device("c", "active", "2024-05-01T09:00:00Z"),
        device("d", "active", "2024-05-01T10:00:00.250Z"),
        device("e", "active", "yesterday"),
        device("p", "pending", "2024-05-01T11:00:00Z"),
        device("q", "pending", "garbage"),
    };
    std::vector<int> order(devices.size());
    // Indices are permuted because they have an order of their own. They must start ascending, as
    // next_permutation stops after the last arrangement and would skip those before the starting
    // one; eight devices give 40320 orders.
    std::iota(order.begin(), order.end(), 0);
    std::optional<QStringList> first;
    do {
        std::vector<Device> input;
        for (int i : order)
            input.push_back(devices[i]);
        QStringList ids;
        for (const auto& d : F::sortDevices(input))
            ids << d.id;
        if (!first)
            first = ids;
        // Ends the test at the first order that sorts differently, instead of reporting thousands
        // of repeats of the same fault.
        ASSERT_EQ(ids, *first);
    } while (std::next_permutation(order.begin(), order.end()));
    // The current device leads despite the oldest date, then active, then pending. Active ones
    // with a readable time run newest first: d at 10:00:00.250Z, c at 09:00Z, a at 10:00+02:00,
    // which is 08:00Z. The unreadable ones follow in descending text order, so "yesterday" comes
    // before b, whose time has no seconds or zone. p and q follow the same rule.
    EXPECT_EQ(first->join(u' '), QStringLiteral("cur d c a e b p q"));
}

// Two devices with equal, unreadable times must stay in the order they came in, so the list does
// not jump between reloads. The count is capped so the text cannot read "7 of 5".
TEST(SettingsDevices, TiesKeepTheServiceOrderAndCountsCapAtTheLimit)
{
    const auto sorted = F::sortDevices({device("x", "active", "same"), device("y", "active", "same")});
    EXPECT_EQ(sorted[0].id, QStringLiteral("x"));
    std::vector<Device> seven(7, device("a"));
    EXPECT_EQ(F::deviceUsageText(F::deviceCount(seven, 5), 5), QStringLiteral("Using 5 of 5 devices"));
    EXPECT_EQ(F::deviceUsageText(0, std::nullopt), QStringLiteral("Using 0 devices"));
    // One of four is counted: a is pending, c is revoked and b is active but has its last flag
    // off, which leaves d. Without a limit no cap applies.
    EXPECT_EQ(F::deviceCount({device("a", "pending"), device("b", "active", {}, false, false), device("c", "revoked"), device("d")},
                             std::nullopt),
              1);
}

// A failed rename shows an error and leaves the list alone. The exact call list at the end holds
// the rename and no fetch, which is the proof that nothing was reloaded.
TEST(SettingsDevices, ARejectedNameAndATimeOutShowTheirTextsWithoutAReload)
{
    const struct {
        std::exception_ptr error;
        const char* key;
    } cases[] = {{std::make_exception_ptr(DevicesError::labelRejected()), "settings.devices.rename_rejected"},
                 {std::make_exception_ptr(DevicesError::transport()), "settings.devices.rename_failed"}};
    for (const auto& c : cases) {
        SettingsScript script;
        // The row is captured by reference, which holds because the script lives and dies inside
        // one pass of the loop.
        script.rename = [&](const QString&, const QString&) { std::rethrow_exception(c.error); };
        F::State s = unlocked();
        const Device d = device("a");
        s.devices = {d};
        TestStore<F> store(s, script.deps());
        store.send(F::DeviceTapped{d}, [&](auto& s) {
            s.renamingDevice = d;
            s.renameText = d.label;
        });
        // Spaces and markup are kept in the field and sent unchanged. Deciding whether a name is
        // acceptable is left to the service, whose refusal has its own text.
        store.send(F::RenameTextChanged{QStringLiteral("  <b>x</b>  ")},
                   [](auto& s) { s.renameText = QStringLiteral("  <b>x</b>  "); });
        // The dialog closes before the answer arrives, so a failure can no longer be shown in it
        // and goes to the error of the device list.
        store.send(F::RenameConfirmed{}, [](auto& s) { s.renamingDevice.reset(); });
        store.receive<F::RenameResult>([&](auto& s) { s.devicesError = tr(c.key); });
        EXPECT_EQ(script.calls, std::vector<QString>{QStringLiteral("rename a   <b>x</b>  ")}) << "sent as typed";
    }
}

// A successful removal leads straight into a reload, and closing the pane during that reload must
// stop it. Otherwise the list would return to a state that was just cleared.
TEST(SettingsDevices, RemovingReloadsAndTheScrubCancelsARunningLoad)
{
    SettingsScript script;
    F::State s = unlocked();
    const Device me = device("me", "active", {}, true);
    const Device other = device("b");
    s.devices = {me, other};
    s.devicesError = QStringLiteral("old");
    TestStore<F> store(s, script.deps());
    // This device cannot be removed from the list, so the tap does not even open the question.
    store.send(F::RemoveDeviceTapped{me});
    store.send(F::RemoveDeviceTapped{other}, [&](auto& s) { s.removingDevice = other; });
    // Set before the removal is confirmed, because the reload starts as soon as the removal
    // succeeds. The one-second delay is what leaves room to close the pane in between.
    script.fetchDelay = 1s;
    script.fetch = [me] { return DevicesListResponse{{me}, std::nullopt}; };
    store.send(F::RemoveDeviceConfirmed{}, [](auto& s) {
        s.removingDevice.reset();
        s.terminatingDeviceId = QStringLiteral("b");
        s.devicesError.reset();
    });
    store.receive(F::RemoveDeviceResult{}, [](auto& s) {
        s.terminatingDeviceId.reset();
        s.isLoadingDevices = true;
    });
    store.send(F::SignInSecurityDismissed{}, [](auto& s) {
        s.isPresentingSignInSecurity = false;
        s.devices.clear();
        s.isLoadingDevices = false;
    });
    // Goes well past the one-second fetch. A load that had not been cancelled would deliver its
    // list here, and no receive is waiting for it.
    script.clock.advance(2s);
    // The fetch is recorded although its answer was dropped: the reload did begin and was then
    // cancelled.
    EXPECT_EQ(script.calls, (std::vector<QString>{QStringLiteral("terminate b"), QStringLiteral("fetch")}));
}

// Without a session the root screen asks for nothing. With one, three devices and a limit of five
// become the usage shown beside the row, and a later failure removes it so that an outdated number
// does not stay.
TEST(SettingsDevices, RootUsageLoadsOnlyWhenSignedInAndAFailureClearsIt)
{
    {
        SettingsScript script;
        TestStore<F> store({}, script.deps());
        store.send(F::RootAppeared{});
    }
    SettingsScript script;
    script.fetch = [] { return DevicesListResponse{{device("a"), device("b"), device("c")}, 5}; };
    TestStore<F> store(signedIn(), script.deps());
    store.send(F::RootAppeared{});
    script.clock.advance(0ms);
    store.receive(F::RootDeviceUsageLoaded{RootDeviceUsage{3, 5}}, [](auto& s) { s.rootDeviceUsage = RootDeviceUsage{3, 5}; });
    script.fetch = []() -> DevicesListResponse { throw DevicesError::transport(); };
    store.send(F::RootAppeared{});
    script.clock.advance(0ms);
    store.receive(F::RootDeviceUsageLoaded{}, [](auto& s) { s.rootDeviceUsage.reset(); });
}

// Tear-downs

TEST(SettingsTeardown, ResetDisarmsEvenAfterAFailedRemovalAndKeepsTheUser)
{
    SettingsScript script;
    // The first step fails on purpose. The steps behind it must still run, above all the disarm,
    // which would otherwise leave on-demand connecting set up for a profile being reset.
    script.removeProfileFails = true;
    script.keychain.setActivationKey(currentKey);
    TestStore<F> store(signedIn(), script.deps());
    store.send(F::ResetProfileTapped{}, [](auto& s) { s.isPresentingResetProfileAlert = true; });
    store.send(F::ResetProfileConfirmed{}, [](auto& s) { s.isPresentingResetProfileAlert = false; });
    // The list holds no terminate and no end of session: a reset clears the local set-up and
    // leaves the person signed in with the key in place.
    EXPECT_EQ(script.calls, (std::vector<QString>{QStringLiteral("removeProfile"), QStringLiteral("disarmOnDemand"),
                                                  QStringLiteral("clearCache"), QStringLiteral("wipe")}));
    EXPECT_EQ(script.keychain.getActivationKey(), currentKey);
}

// The credential lets the next login take over the same device row, so it is worth keeping while
// that row may still exist. It is deleted when the terminate succeeded, and kept when the
// terminate failed or there was no device id to end.
TEST(SettingsTeardown, SignOutKeepsTheCredentialOnlyWhenTheDeviceWasNotEnded)
{
    const struct {
        const char* name;
        std::optional<QString> deviceId;
        bool terminateFails;
        bool keepsCredential;
    } cases[] = {
        {"terminated", QStringLiteral("dev-1"), false, false},
        {"terminate failed", QStringLiteral("dev-1"), true, true},
        {"no device id", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        SettingsScript script;
        script.keychain.setActivationKey(currentKey);
        script.keychain.setPendingActivationKey(pendingKey);
        script.keychain.setDeviceCredential(QStringLiteral("cred"));
        if (c.terminateFails)
            script.terminate = [](const QString&) { throw DevicesError::transport(); };
        F::State s = signedIn();
        s.authSession.update([&](AuthSessionState& a) { a.deviceId = c.deviceId; });
        s.rootDeviceUsage = RootDeviceUsage{1, 5};
        TestStore<F> store(s, script.deps());
        store.send(F::SignOutTapped{}, [](auto& s) { s.isPresentingSignOutAlert = true; });
        store.send(F::SignOutConfirmed{}, [](auto& s) {
            s.isPresentingSignOutAlert = false;
            s.rootDeviceUsage.reset();
        });
        // The list is built in the order the steps must run. The tunnel profile goes first, then
        // the device if it has an id, and the session ends after the local clean-up. A failed
        // terminate is recorded as well and does not stop the rest.
        std::vector<QString> expected = {QStringLiteral("removeProfile"), QStringLiteral("disarmOnDemand")};
        if (c.deviceId)
            expected.push_back(QStringLiteral("terminate dev-1"));
        // The last entry tells what remains in the keychain. Both activation keys are gone in each
        // row, the pending one included, and the credential is listed in the two rows that keep
        // it.
        expected.insert(expected.end(),
                        {QStringLiteral("releaseAccount"), QStringLiteral("clearEvents"), QStringLiteral("clearCache"),
                         QStringLiteral("wipe"), QStringLiteral("endSession"),
                         c.keepsCredential ? QStringLiteral("keys left: credential") : QStringLiteral("keys left: ")});
        EXPECT_EQ(script.calls, expected);
        // Compared with the flag instead of merely searched for, so a clean sign-out is also
        // checked not to log the message.
        EXPECT_EQ(
            logs.contains(QStringLiteral("sign-out: device session not confirmed terminated — keeping device_credential so the "
                                         "next login reuses the row")),
            c.keepsCredential);
        if (c.terminateFails) {
            EXPECT_TRUE(logs.contains(QStringLiteral("sign-out: device terminate failed: DevicesError.transport")));
        }
    }
}

// An acknowledged change may already have replaced the key on the service. Signing out or deleting
// first would drop the pending key, and with it perhaps the one key that still works, so a tap
// sends the confirm instead of opening the alert.
TEST(SettingsTeardown, ASlidForKeyChangeIsConfirmedBeforeSignOutOrDeletionCanOpen)
{
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keychain.setPendingActivationKey(pendingKey);
    script.keychain.setPendingActivationKeyAcknowledged();
    {
        // While a change is running both rows are inert. They neither open nor start a second
        // confirm.
        F::State busy = signedIn();
        busy.keyRotation = KeyRotationAttempt{true, std::nullopt};
        TestStore<F> store(busy, script.deps());
        store.send(F::SignOutTapped{});
        store.send(F::DeleteAccountRowTapped{});
    }
    TestStore<F> store(signedIn(), script.deps());
    store.send(F::SignOutTapped{}, [](auto& s) { s.keyRotation = KeyRotationAttempt{true, std::nullopt}; });
    script.clock.advance(0ms);
    store.receive(F::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::confirmed}, [](auto& s) { s.keyRotation.reset(); });
    // Nothing is pending any more, so deletion opens on the first tap. Sign-out does not open by
    // itself after the confirm; it has to be tapped again.
    store.send(F::DeleteAccountRowTapped{}, [](auto& s) { s.isPresentingDeleteAccount = true; });
    // The confirmed change still has its web update waiting one second ahead, which is not the
    // subject here.
    store.skipInFlightEffects();
}

// Covers a refused check, three failures and a success. The order matters most: the service
// deletes the account before anything local is touched, so a failure leaves the device signed in
// and able to try again.
TEST(SettingsTeardown, DeletionRefusedFailedAndDone)
{
    {
        SettingsScript script;
        script.biometricAnswer = false;
        TestStore<F> store(signedIn(), script.deps());
        store.send(F::DeleteAccountTapped{}, [](auto& s) { s.isPresentingDeleteAccountAlert = true; });
        store.send(F::DeleteAccountConfirmed{}, [](auto& s) {
            s.isPresentingDeleteAccountAlert = false;
            s.isAuthenticatingDeletion = true;
        });
        store.receive(F::DeleteAccountBiometricResult{false}, [](auto& s) { s.isAuthenticatingDeletion = false; });
        EXPECT_EQ(script.calls.size(), 1u) << "only the check";
    }
    // An unknown outcome gets a flag of its own beside the text, because the account may in fact
    // be gone. The other two failures say plainly that it still exists.
    const struct {
        std::exception_ptr error;
        const char* text;
        bool unknown;
    } failures[] = {
        {std::make_exception_ptr(AuthError::accountSuspended()), "This account is suspended. Contact support.", false},
        {std::make_exception_ptr(AccountDeletionError::outcomeUnknown()),
         "We could not confirm whether your account was deleted. Try again to finish.", true},
        {std::make_exception_ptr(ReauthenticationError::keyRefused()),
         "Your account was not deleted. Check your connection and try again.", false},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.text);
        SettingsScript script;
        script.keychain.setActivationKey(currentKey);
        script.deleteAccount = [&] { std::rethrow_exception(c.error); };
        TestStore<F> store(signedIn(), script.deps());
        // Sending the result of the check directly skips the prompt, so the call list starts with
        // the deletion itself.
        store.send(F::DeleteAccountBiometricResult{true}, [](auto& s) { s.isDeletingAccount = true; });
        store.receive<F::DeleteAccountResult>([&](auto& s) {
            s.isDeletingAccount = false;
            s.deleteAccountError = QString::fromUtf8(c.text);
            s.isDeleteAccountOutcomeUnknown = c.unknown;
        });
        EXPECT_EQ(script.calls, std::vector<QString>{QStringLiteral("deleteAccount")}) << "nothing on the device is touched";
        EXPECT_EQ(script.keychain.getActivationKey(), currentKey);
        store.send(F::DeleteAccountErrorDismissed{}, [](auto& s) {
            s.deleteAccountError.reset();
            s.isDeleteAccountOutcomeUnknown = false;
        });
    }
    SettingsScript script;
    script.keychain.setActivationKey(currentKey);
    script.keychain.setDeviceCredential(QStringLiteral("cred"));
    F::State s = signedIn();
    s.rootDeviceUsage = RootDeviceUsage{1, std::nullopt};
    TestStore<F> store(s, script.deps());
    store.send(F::DeleteAccountBiometricResult{true}, [](auto& s) { s.isDeletingAccount = true; });
    store.receive(F::DeleteAccountResult{}, [](auto& s) {
        s.isDeletingAccount = false;
        s.rootDeviceUsage.reset();
    });
    // Compared with a sign-out there is no terminate, the account is removed by id instead of
    // released, and no credential is kept, since there is no device row left to reuse. The web
    // removal comes after the end of the session but still names the account, so the id has to be
    // taken beforehand.
    EXPECT_EQ(script.calls, (std::vector<QString>{QStringLiteral("deleteAccount"), QStringLiteral("removeProfile"),
                                                  QStringLiteral("disarmOnDemand"), QStringLiteral("removeAccount hv1234abcd5678"),
                                                  QStringLiteral("clearEvents"), QStringLiteral("clearCache"),
                                                  QStringLiteral("wipe"), QStringLiteral("endSession"),
                                                  QStringLiteral("keys left: "), QStringLiteral("webRemove hv1234abcd5678")}));
}

// Diagnostics and preferences

TEST(SettingsDiagnostics, AppearingTwiceDeliversOnlyTheSecondReport)
{
    SettingsScript script;
    LogCapture logs;
    TestStore<F> store({}, script.deps());
    store.send(F::DiagnosticsTapped{}, [](auto& s) { s.isPresentingDiagnostics = true; });
    store.send(F::DiagnosticsAppeared{});
    // Three seconds are not enough for the first report. The second appearance then starts the
    // wait again, and five more seconds bring exactly one report, numbered 1, so the first
    // collection did not run.
    script.clock.advance(3s);
    script.record(QStringLiteral("second"));
    store.send(F::DiagnosticsAppeared{});
    script.clock.advance(5s);
    store.receive(F::DiagnosticsCollected{QStringLiteral("report 1")},
                  [](auto& s) { s.diagnosticsText = QStringLiteral("report 1"); });
    EXPECT_EQ(script.diagnosticsHeader,
              (QStringList{QStringLiteral("App: 1.4 (212)"), QStringLiteral("OS: Debian GNU/Linux 12 (bookworm)"),
                           QStringLiteral("Device: ThinkPad X1")}));
    // The text separates counting methods: the e with its combining accent, the t, the single é,
    // the space and the flag are 5 visible characters but 9 UTF-16 units. A log line based on the
    // size of the string would say 9.
    store.send(F::DiagnosticsCollected{QStringLiteral("e\u0301t\u00e9 🇫🇷")},
               [](auto& s) { s.diagnosticsText = QStringLiteral("e\u0301t\u00e9 🇫🇷"); });
    store.send(F::CopyDiagnosticsTapped{}, [](auto& s) { s.didCopyDiagnostics = true; });
    EXPECT_TRUE(logs.contains(QStringLiteral("diagnostics: report copied to pasteboard (5 chars)")));
    EXPECT_EQ(script.copied, std::vector<QString>{QStringLiteral("cleared e\u0301t\u00e9 🇫🇷")}) << "the clipboard is cleared first";
    // Leaving the screen drops the report and the copy confirmation together, so the next visit
    // starts empty.
    store.send(F::DiagnosticsDisappeared{}, [](auto& s) {
        s.isPresentingDiagnostics = false;
        s.diagnosticsText.reset();
        s.didCopyDiagnostics = false;
    });
    // Time runs on after the screen is gone. A confirmation timer that was still alive would send
    // an action here with no receive to take it.
    script.clock.advance(3s);
}

TEST(SettingsPreferences, WritesOneFieldAndTheEmbeddedSignInClosesOnSuccess)
{
    SettingsScript script;
    TestStore<F> store({}, script.deps());
    // Two toggles bring the value back to false, so the check below shows that the chart choice
    // wrote its own field and left this one alone. The sends name no change for the shared
    // settings, so the values are read directly.
    store.send(F::DeveloperModeToggled{});
    store.send(F::DeveloperModeToggled{});
    store.send(F::ChartBarsChanged{ChartBars::time});
    EXPECT_EQ(store.state().appSettings.get().chartBars, ChartBars::time);
    EXPECT_FALSE(store.state().appSettings.get().developerMode);
    store.send(F::TermsOfUseTapped{});
    store.send(F::AcceptableUsePolicyTapped{});
    EXPECT_EQ(script.calls,
              (std::vector<QString>{QStringLiteral("open https://halvo.app/terms"), QStringLiteral("open https://halvo.app/aup")}));
    // The embedded sign-in gets the same settings as the parent and opens in its gate mode, so
    // both work on one set of preferences.
    store.send(F::LoginTapped{}, [&](auto& s) {
        WelcomeFeature::State login;
        login.appSettings = s.appSettings;
        login.mode = WelcomeMode::loginGate;
        s.login = login;
    });
    store.send(F::Login{WelcomeFeature::LoginSucceeded{}}, [](auto& s) { s.login.reset(); });
    // An action that arrives for the sign-in after it has closed is ignored instead of reopening
    // it.
    store.send(F::Login{WelcomeFeature::OpenLoginTapped{}});
}
