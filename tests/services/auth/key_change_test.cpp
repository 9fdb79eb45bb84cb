/*
 * Exercises the switch from a stored activation key to a pending one, and the renewal of an
 * expired session that relies on it. The keychain and the sign-in are scripted objects behind
 * shared pointers: the clients made from them capture the pointer, so a test can alter the script
 * or read its records while an operation is suspended. The first group signs in with the stored
 * key, falls back to the pending one and adopts it step by step. The second group runs a
 * ReAuthCoordinator against the global AuthSession, using a gate to hold a sign-in open while
 * other callers join, cancel or sign out.
 */
#include "models/auth_models.h"
#include "models/keychain_error.h"
#include "services/auth/auth_session.h"
#include "services/auth/key_change.h"
#include "services/auth/reauth_coordinator.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"
#include "store/wakeup.h"
#include "../networking/run_task.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace halvo;
using namespace halvo::test;

namespace {

const QString current = QStringLiteral("K1K1-K1K1");
const QString pending = QStringLiteral("K2K2-K2K2");

// The keychain items in memory; an operation named in `failing` throws a KeychainError (or, in
// `failingOther`, an error without a status).
struct ScriptedKeychain {
    // Keyed by "key", "ack", "pending" and "pendingAck"; a missing entry means the item is not
    // stored.
    std::map<std::string, QString> items;
    std::set<std::string> failing;
    std::set<std::string> failingOther;
    std::vector<std::string> calls;

    // Runs at the start of each operation, before the items are touched. An operation that fails
    // is therefore still listed in the calls but changes nothing.
    void enter(const std::string& op)
    {
        calls.push_back(op);
        if (failing.contains(op))
            throw KeychainError::unexpectedStatus(-25293);
        if (failingOther.contains(op))
            throw std::runtime_error("keychain gone");
    }
    // The tests also read through this directly, which neither adds to the calls nor triggers a
    // scripted failure.
    std::optional<QString> get(const std::string& item) const
    {
        const auto it = items.find(item);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
};

// Starts from the placeholder client and replaces the six operations scripted here; the others
// keep the placeholder's behaviour. Each lambda holds its own shared pointer, so a client goes on
// using the keychain it was made with even after the fixture's pointer is replaced.
KeychainClient clientOver(const std::shared_ptr<ScriptedKeychain>& k)
{
    KeychainClient c = KeychainClient::placeholder();
    c.getActivationKey = [k] {
        k->enter("getActivationKey");
        return k->get("key");
    };
    c.setActivationKey = [k](const QString& v) {
        k->enter("setActivationKey");
        k->items["key"] = v;
    };
    c.setActivationKeyAcknowledged = [k] {
        k->enter("setActivationKeyAcknowledged");
        k->items["ack"] = "1";
    };
    c.deleteActivationKeyAcknowledged = [k] {
        k->enter("deleteActivationKeyAcknowledged");
        k->items.erase("ack");
    };
    c.getPendingActivationKey = [k] {
        k->enter("getPendingActivationKey");
        return k->get("pending");
    };
    // The pending key and its acknowledgement go together, so neither can outlive the other.
    c.deletePendingActivationKey = [k] {
        k->enter("deletePendingActivationKey");
        k->items.erase("pendingAck");
        k->items.erase("pending");
    };
    return c;
}

// A sign-in that accepts the keys in `accepted`, refuses others as invalid, and can be held.
struct ScriptedLogin {
    // Left empty, it makes each sign-in fail as an invalid key.
    std::set<QString> accepted;
    std::optional<AuthError> failWith; // thrown for every key
    std::vector<QString> keys;
    std::vector<bool> reauthenticating;
    std::shared_ptr<Wakeup> gate; // when set, every sign-in waits for it
};

// The script is taken by value, so the coroutine frame keeps it alive while suspended. The key is
// recorded before the gate is awaited, which lets a test see that a sign-in has begun. The failure
// and the accepted keys are read after the gate, so they count as they stand when it opens.
QCoro::Task<LoginResult> scriptedLogin(std::shared_ptr<ScriptedLogin> s, QString key, AuthOptions options)
{
    s->keys.push_back(key);
    s->reauthenticating.push_back(options.isReauthenticating);
    if (s->gate)
        co_await WakeupAwaiter(s->gate, {});
    if (s->failWith)
        throw *s->failWith;
    if (!s->accepted.contains(key))
        throw AuthError::invalidKey();
    // The token contains the key, so a test can tell from the session which key signed in:
    // K2K2-K2K2 gives tok-K2K2-K2K2.
    co_return LoginResult{QStringLiteral("tok-") + key, QStringLiteral("HV1"), QStringLiteral("dev1"), QStringLiteral("active")};
}

// The stop token is dropped, so a sign-in held at its gate does not end by cancellation; it goes
// on when the gate is woken.
KeyChange::SignIn signInOver(const std::shared_ptr<ScriptedLogin>& s)
{
    return [s](QString key, AuthOptions options, std::stop_token) { return scriptedLogin(s, std::move(key), options); };
}

// Reduces an exception to a string the tables can compare. An AuthError keeps its own name, such
// as AuthError.invalidKey, while a KeychainError loses its status, which the tests check through
// the log instead.
std::string caseOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const AuthError& a) {
        return a.what();
    } catch (const KeychainError&) {
        return "KeychainError";
    } catch (...) {
        return "other";
    }
}

// Takes a task that is already running, for tests that must act between its start and its end. For
// the others, settle starts the task and collects its outcome in one go.
template<class T>
std::string outcomeOf(Running<T>& running)
{
    try {
        running.get();
        return "ok";
    } catch (...) {
        return caseOf(std::current_exception());
    }
}

template<class T>
std::string settle(QCoro::Task<T> task)
{
    Running<T> running(std::move(task));
    return outcomeOf(running);
}

class KeyChangeTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedKeychain> keychain = std::make_shared<ScriptedKeychain>();
    std::shared_ptr<ScriptedLogin> login = std::make_shared<ScriptedLogin>();
    LogCapture logs;
};

} // namespace

TEST_F(KeyChangeTest, StoredKeySignInFallsBackToThePendingKeyOnlyWhenItCan)
{
    struct Case {
        const char* name;
        std::optional<QString> pending;
        std::set<std::string> failing;
        std::set<QString> accepted;
        std::optional<AuthError> failWith;
        std::string outcome;
        std::vector<QString> keys; // signed in with, in order
        std::optional<QString> line;
    };
    // The pending key is tried only after the current key was refused as invalid, and only if it
    // can be read, is not empty and differs from the current one. The keys column shows this:
    // {current} means no second try, {current, pending} means the fallback ran. In the last row
    // the sign-in still succeeds although the key could not be stored, because the session it
    // brought is valid.
    const std::vector<Case> cases = {
        {"accepted", pending, {}, {current}, {}, "ok", {current}, {}},
        {"rate limited: the pending key is never read",
         pending,
         {},
         {},
         AuthError::rateLimited(),
         "AuthError.rateLimited",
         {current},
         {}},
        {"no pending key", std::nullopt, {}, {}, {}, "AuthError.invalidKey", {current}, {}},
        {"pending key equals the stored one", current, {}, {current + "x"}, {}, "AuthError.invalidKey", {current}, {}},
        {"empty pending key", QString(), {}, {}, {}, "AuthError.invalidKey", {current}, {}},
        {"pending read fails",
         pending,
         {"getPendingActivationKey"},
         {pending},
         {},
         "AuthError.invalidKey",
         {current},
         QStringLiteral("auth: launch — current key refused; pending-key read failed, OSStatus=-25293")},
        {"pending key refused too",
         pending,
         {},
         {},
         {},
         "AuthError.invalidKey",
         {current, pending},
         QStringLiteral("auth: launch — current key refused while a key change is pending; signing in with the pending key "
                        "(T-AUTH-44 rule 6)")},
        {"pending key accepted",
         pending,
         {},
         {pending},
         {},
         "ok",
         {current, pending},
         QStringLiteral("auth: launch — the pending key is now the current key")},
        {"pending key accepted, adoption fails",
         pending,
         {"setActivationKey"},
         {pending},
         {},
         "ok",
         {current, pending},
         QStringLiteral("auth: launch — signed in with the pending key, which could not be made current; the next sign-in retries "
                        "(KeychainError.unexpectedStatus)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New scripts for each row, so that recorded calls, keys and adopted items do not carry
        // over from the row before.
        keychain = std::make_shared<ScriptedKeychain>();
        keychain->items["key"] = current;
        if (c.pending)
            keychain->items["pending"] = *c.pending;
        keychain->failing = c.failing;
        login = std::make_shared<ScriptedLogin>();
        login->accepted = c.accepted;
        login->failWith = c.failWith;
        logs.clear();
        std::optional<KeyChange::StoredKeySignIn> result;
        try {
            result = Running(
                         KeyChange::signInWithStoredKey(current, signInOver(login), clientOver(keychain), QStringLiteral("launch")))
                         .get();
        } catch (...) {
            EXPECT_EQ(caseOf(std::current_exception()), c.outcome);
        }
        // The check in the catch block runs only if something was thrown. This one catches a
        // sign-in that succeeds where the row expects a failure.
        EXPECT_EQ(result.has_value(), c.outcome == "ok");
        EXPECT_EQ(login->keys, c.keys);
        // A rate limit says nothing about whether the key is valid, so it must not lead to a
        // second sign-in or even to reading the pending key.
        if (c.failWith) {
            EXPECT_EQ(std::count(keychain->calls.begin(), keychain->calls.end(), "getPendingActivationKey"), 0);
        }
        if (c.line) {
            EXPECT_TRUE(logs.contains(*c.line)) << logs.messages().join(u'\n').toStdString();
        }
        if (result) {
            // The result names the key that was accepted, which is the last one tried, so a caller
            // learns that the key has changed.
            EXPECT_EQ(result->key, c.keys.back());
        }
    }
}

TEST_F(KeyChangeTest, AdoptedPendingKeyIsCurrentAcknowledgedAndNoLongerPending)
{
    // All four items are present, so the test can see that the old acknowledgement is renewed for
    // the new key and that both pending items are gone.
    keychain->items = {{"key", current}, {"ack", "1"}, {"pending", pending}, {"pendingAck", "1"}};
    login->accepted = {pending};
    const auto r =
        Running(KeyChange::signInWithStoredKey(current, signInOver(login), clientOver(keychain), QStringLiteral("refresh"))).get();
    EXPECT_EQ(r.result.accessToken, QStringLiteral("tok-") + pending);
    EXPECT_EQ(keychain->get("key"), pending);
    EXPECT_EQ(keychain->get("ack"), QStringLiteral("1"));
    EXPECT_EQ(keychain->get("pending"), std::nullopt);
    EXPECT_EQ(keychain->get("pendingAck"), std::nullopt);
}

// A failure at each keychain step leaves the row of the last step that succeeded.
TEST_F(KeyChangeTest, AdoptionStopsAtTheFirstFailingStep)
{
    struct Row {
        std::optional<QString> key, ack, pendingKey;
    };
    // The rows follow the order of the steps: remove the acknowledgement, write the key, remove
    // the pending key, acknowledge again. No row shows the new key with the old key's
    // acknowledgement. The pending key is removed only once it has been written as current, so the
    // new key is stored somewhere in each row and a later sign-in can try again.
    const Row start{current, QStringLiteral("1"), pending}, afterUnack{current, {}, pending}, afterWrite{pending, {}, pending},
        afterRemove{pending, {}, {}}, done{pending, QStringLiteral("1"), {}};
    struct Case {
        const char* failing;
        bool other; // an error without a status
        std::string outcome;
        Row row;
        std::optional<QString> line;
    };
    // The first and last steps are allowed to fail: reading the replaced key and writing the
    // acknowledgement only log, and the outcome stays "ok". A failure in one of the three steps
    // between them stops the adoption and reaches the caller. The empty name in the first row
    // matches no operation, so nothing fails there.
    const std::vector<Case> cases = {
        {"", false, "ok", done, {}},
        {"getActivationKey", false, "ok", done, QStringLiteral("auth: change key — replaced-key read failed, OSStatus=-25293")},
        {"getActivationKey", true, "ok", done, QStringLiteral("auth: change key — replaced-key read failed, OSStatus unavailable")},
        {"deleteActivationKeyAcknowledged", false, "KeychainError", start, {}},
        {"setActivationKey", false, "KeychainError", afterUnack, {}},
        {"deletePendingActivationKey", true, "other", afterWrite, {}},
        {"setActivationKeyAcknowledged", false, "ok", afterRemove,
         QStringLiteral("auth: change key — acknowledgement write failed, OSStatus=-25293")},
        {"setActivationKeyAcknowledged", true, "ok", afterRemove,
         QStringLiteral("auth: change key — acknowledgement write failed, OSStatus unavailable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        keychain = std::make_shared<ScriptedKeychain>();
        keychain->items = {{"key", current}, {"ack", "1"}, {"pending", pending}};
        (c.other ? keychain->failingOther : keychain->failing).insert(c.failing);
        logs.clear();
        EXPECT_EQ(settle(KeyChange::adoptPendingKey(pending, clientOver(keychain), QStringLiteral("change key"))), c.outcome);
        EXPECT_EQ(keychain->get("key"), c.row.key);
        EXPECT_EQ(keychain->get("ack"), c.row.ack);
        EXPECT_EQ(keychain->get("pending"), c.row.pendingKey);
        if (c.line) {
            EXPECT_TRUE(logs.contains(*c.line)) << logs.messages().join(u'\n').toStdString();
        }
        // The new key is announced once the pending one is gone, even if the acknowledgement after
        // it fails. A run that stopped earlier must not log it.
        EXPECT_EQ(logs.contains(QStringLiteral("auth: change key — the pending key is now the current key")),
                  c.row.pendingKey == std::nullopt);
    }
}

// Adds a live session with token "A" and a coordinator. Passing "A" to reauthenticate means that
// the current token was refused; another value stands for a token already replaced.
class ReAuthTest : public KeyChangeTest {
protected:
    void SetUp() override
    {
        AuthSession::end(std::nullopt);
        AuthSession::set(QStringLiteral("A"), QStringLiteral("HV1"), QStringLiteral("dev1"), QStringLiteral("active"));
        keychain->items["key"] = current;
        login->accepted = {current};
    }
    void TearDown() override { AuthSession::end(std::nullopt); }

    // Built with the fixture, before SetUp runs, over the keychain and login objects that exist
    // then. Tests must change those objects in place: assigning a new pointer would leave the
    // coordinator with the old ones.
    ReAuthCoordinator coordinator{ReAuthCoordinator::Configuration{clientOver(keychain), signInOver(login)}};
};

TEST_F(ReAuthTest, ConcurrentRenewalsShareOneSignIn)
{
    // Holds the sign-in open, so that all three callers arrive while it is still in progress.
    login->gate = std::make_shared<Wakeup>();
    std::vector<std::unique_ptr<Running<void>>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::make_unique<Running<void>>(coordinator.reauthenticate(QStringLiteral("A"))));
    // The sign-in records its key just before it waits at the gate, so once this loop ends it is
    // known to be held there and the gate can be woken.
    while (login->keys.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    login->gate->wake();
    for (auto& w : waiters)
        w->get();
    // Three callers but one recorded key, and the sign-in was marked as a re-authentication.
    EXPECT_EQ(login->keys, std::vector<QString>{current});
    EXPECT_EQ(login->reauthenticating, std::vector<bool>{true});
    EXPECT_EQ(AuthSession::current().accessToken, QStringLiteral("tok-") + current);
}

TEST_F(ReAuthTest, AStaleTokenThatNoLongerMatchesSignsInNoMore)
{
    // The session holds "A", so "older" has already been replaced and the caller can simply retry
    // with the newer token. No sign-in is needed.
    Running(coordinator.reauthenticate(QStringLiteral("older"))).get();
    AuthSession::end(std::nullopt);
    Running(coordinator.reauthenticate(QStringLiteral("A"))).get(); // ended meanwhile: nothing to renew
    EXPECT_TRUE(login->keys.empty());
}

TEST_F(ReAuthTest, AFailureReachesEveryWaiterAndTheNextCallStartsAgain)
{
    login->gate = std::make_shared<Wakeup>();
    login->failWith = AuthError::accountSuspended();
    Running<void> first(coordinator.reauthenticate(QStringLiteral("A")));
    Running<void> second(coordinator.reauthenticate(QStringLiteral("A")));
    while (login->keys.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    login->gate->wake();
    EXPECT_EQ(outcomeOf(first), "AuthError.accountSuspended");
    EXPECT_EQ(outcomeOf(second), "AuthError.accountSuspended");
    // Without a gate or a scripted failure the next sign-in runs straight through. It must be a
    // new one, not the stored failure of the last: one shared attempt plus this one makes the two
    // keys below.
    login->gate.reset();
    login->failWith.reset();
    Running(coordinator.reauthenticate(QStringLiteral("A"))).get();
    EXPECT_EQ(login->keys.size(), 2u);
    EXPECT_EQ(AuthSession::current().accessToken, QStringLiteral("tok-") + current);
}

TEST_F(ReAuthTest, ACancelledWaiterLeavesTheRenewalRunning)
{
    login->gate = std::make_shared<Wakeup>();
    std::stop_source stop;
    // Only this caller gets a stop token. The sign-in belongs to both callers, so stopping one may
    // end its own wait but not the shared work.
    Running<void> leaving(coordinator.reauthenticate(QStringLiteral("A"), stop.get_token()));
    Running<void> staying(coordinator.reauthenticate(QStringLiteral("A")));
    while (login->keys.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    stop.request_stop();
    // Collected before the gate is woken, which shows that the cancelled caller returns at once
    // and does not wait for the sign-in to finish.
    EXPECT_EQ(outcomeOf(leaving), "cancelled");
    login->gate->wake();
    staying.get();
    EXPECT_EQ(AuthSession::current().accessToken, QStringLiteral("tok-") + current);
}

TEST_F(ReAuthTest, NoStoredKeyFailsWithoutSigningIn)
{
    // Removes the key that SetUp stored. The missing key is reported as an invalid one, without
    // asking the service.
    keychain->items.clear();
    EXPECT_EQ(settle(coordinator.reauthenticate(QStringLiteral("A"))), "AuthError.invalidKey");
    EXPECT_TRUE(login->keys.empty());
}

TEST_F(ReAuthTest, ThePendingKeyFallbackSpeaksOfARefresh)
{
    keychain->items["pending"] = pending;
    login->accepted = {pending};
    Running(coordinator.reauthenticate(QStringLiteral("A"))).get();
    // The same fallback as at launch, but the coordinator passes its own word for the log, so the
    // two origins can be told apart.
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: refresh — the pending key is now the current key")));
    EXPECT_EQ(AuthSession::current().accessToken, QStringLiteral("tok-") + pending);
}

// A renewal that finishes after the user signed out must not sign them back in.
TEST_F(ReAuthTest, SigningOutDuringARenewalKeepsTheSessionEnded)
{
    login->gate = std::make_shared<Wakeup>();
    Running<void> renewal(coordinator.reauthenticate(QStringLiteral("A")));
    while (login->keys.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The session ends while the sign-in is held at its gate. The sign-in then succeeds, but its
    // result must be dropped: the waiter gets sessionExpired and the session keeps its default,
    // empty state.
    AuthSession::end(std::nullopt);
    login->gate->wake();
    EXPECT_EQ(outcomeOf(renewal), "AuthError.sessionExpired");
    EXPECT_EQ(AuthSession::current(), AuthSessionState());
}
