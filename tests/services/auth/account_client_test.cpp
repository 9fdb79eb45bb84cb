/*
 * Runs AccountClient against scripted HTTP answers and an in-memory keychain, and checks the
 * result or typed error, the request that was sent and the log line. Most tests walk a table: each
 * row installs a new script in http, makes a client, performs one operation and compares its
 * outcome by name. The script has to be in place before client() is called, because the client is
 * built from the fixture's current http and keychain. Rows that look at the log clear it first, so
 * a line from an earlier row cannot satisfy a later one.
 */
#include "scripted_http.h"

#include "models/keychain_error.h"
#include "services/auth/account_client.h"
#include "shared/halvo_log.h"
#include "shared/in_memory_keychain_backend.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

using Code = URLError::Code;

class AccountClientTest : public ::testing::Test {
protected:
    // Called anew for each operation, so a row that replaces http or keychain gets a client that
    // uses the replacements.
    AccountClient client()
    {
        return AccountClient::make(
            AccountClient::Environment{QUrl(QStringLiteral("https://api.example")), http->client(http), keychain});
    }

    std::shared_ptr<ScriptedHTTP> http = std::make_shared<ScriptedHTTP>();
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    // The lambda holds its own pointer to the backend. Assigning a new backend later does not
    // reach this keychain, so the two have to be replaced together. The initializer reads backend,
    // which must therefore be declared first.
    KeychainClient keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared.shared"));
    LogCapture logs;
};

} // namespace

TEST_F(AccountClientTest, MeReadsTheAccountOrFailsTyped)
{
    // attempts lists the answers in order. thrown, where set, is the error that accompanies them,
    // such as the expired session that goes with a 401.
    struct Case {
        const char* name;
        std::vector<AttemptResult> attempts;
        std::exception_ptr thrown;
        std::string outcome;
    };
    // A success status without a readable account is a decoding error. A 404, a failed connection
    // and an answer over the size cap all become transport errors, while the session's own error
    // passes through unchanged.
    const std::vector<Case> cases = {
        {"200", {answer(200, R"({"account_id": "A1", "device_limit": 3})")}, {}, "ok"},
        {"204 without a body", {answer(204)}, {}, "AccountError.decode"},
        {"200 HTML", {answer(200, "<html>oops</html>")}, {}, "AccountError.decode"},
        {"404", {coded(404, "not_found")}, {}, "AccountError.transport"},
        {"session ended", {coded(401, "account_deleted")}, error(AuthError::sessionExpired()), "AuthError.sessionExpired"},
        {"transport", {failed(Code::cannotConnectToHost)}, {}, "AccountError.transport"},
        {"over the cap", {failed(Code::dataLengthExceedsMaximum)}, {}, "AccountError.transport"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{c.attempts, c.thrown});
        EXPECT_EQ(outcome(client().me({})), c.outcome);
    }
    // The table compares outcomes by name only, so one more run checks the account's values and
    // the request itself.
    http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{{answer(200, R"({"account_id": "A1", "device_limit": 3})")}});
    EXPECT_EQ(Running(client().me({})).get(), (Account{QStringLiteral("A1"), 3}));
    EXPECT_EQ(http->sent[0].url.toString(), QStringLiteral("https://api.example/api/v1/accounts/me"));
    EXPECT_EQ(http->sent[0].httpMethod, "GET");
    EXPECT_EQ(http->sent[0].value("Accept"), "application/json");
    // A GET carries no body, so it must not declare a content type.
    EXPECT_EQ(http->sent[0].value("Content-Type"), std::nullopt);
}

TEST_F(AccountClientTest, DeletionDecidesFromEveryAttempt)
{
    const auto sessionExpired = error(AuthError::sessionExpired());
    // An empty line means that the log is not checked for that row, not that nothing is logged.
    struct Case {
        const char* name;
        std::vector<AttemptResult> attempts;
        std::exception_ptr thrown;
        std::string outcome;
        std::optional<QString> line;
    };
    // The verdict depends on whether the account may already be gone. A 401 account_deleted after
    // a time-out or a 500 counts as success, since an earlier attempt may have done the work;
    // session_terminated proves nothing of the kind and stays an expired session. Repeated 500s,
    // 502s, 504s or time-outs leave the outcome unknown, whereas a failed connection is a plain
    // transport error. A 404 after a 502 is a definite answer and ends the doubt. Only 204 is the
    // expected success, so 200 is a transport error.
    const std::vector<Case> cases = {
        {"204", {answer(204)}, {}, "ok", {}},
        {"time-out, then account_deleted",
         {failed(Code::timedOut), coded(401, "account_deleted")},
         sessionExpired,
         "ok",
         QStringLiteral("auth: account deletion — 401 account_deleted on the DELETE, counted as the 204 (T-AUTH-38)")},
        {"500 earlier, account_deleted later", {answer(500), coded(401, "account_deleted")}, sessionExpired, "ok", {}},
        {"three 500s",
         {answer(500), answer(500), answer(500)},
         {},
         "AccountDeletionError.outcomeUnknown",
         QStringLiteral("auth: account deletion — outcome unknown, an attempt answered 500 (T-AUTH-38)")},
        {"500, then session_terminated",
         {answer(500), coded(401, "session_terminated")},
         sessionExpired,
         "AuthError.sessionExpired",
         {}},
        {"three 502s",
         {answer(502), answer(502), answer(502)},
         {},
         "AccountDeletionError.outcomeUnknown",
         QStringLiteral("auth: account deletion — outcome unknown, the last attempt got no answer from the origin (T-AUTH-40)")},
        {"three 504s", {answer(504), answer(504), answer(504)}, {}, "AccountDeletionError.outcomeUnknown", {}},
        {"three time-outs",
         {failed(Code::timedOut), failed(Code::timedOut), failed(Code::timedOut)},
         {},
         "AccountDeletionError.outcomeUnknown",
         {}},
        {"502, then 404", {answer(502), coded(404, "not_found")}, {}, "AccountError.transport", {}},
        {"403 reauthentication_failed",
         {coded(403, "reauthentication_failed")},
         {},
         "ReauthenticationError.keyRefused",
         QStringLiteral("auth: account deletion — 403 reauthentication_failed, nothing deleted (T-AUTH-42)")},
        {"403 account_suspended",
         {coded(403, "account_suspended")},
         {},
         "AuthError.accountSuspended",
         QStringLiteral("auth: account deletion — refused, the account is suspended (T-AUTH-41)")},
        {"403 other", {coded(403, "perimeter_denied")}, {}, "AccountError.transport", {}},
        {"suspended on renewal",
         {coded(401, "token_expired")},
         error(AuthError::accountSuspended()),
         "AuthError.accountSuspended",
         {}},
        {"transport", {failed(Code::cannotConnectToHost)}, {}, "AccountError.transport", {}},
        {"200", {answer(200)}, {}, "AccountError.transport", {}},
    };
    // Stored once for the whole table, so each deletion has a key to send and the search of the
    // log below has something to find if it leaks.
    keychain.setActivationKey(QStringLiteral("SECRET-DELETE-KEY"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{c.attempts, c.thrown});
        logs.clear();
        EXPECT_EQ(outcome(client().delete_({})), c.outcome);
        if (c.line) {
            EXPECT_TRUE(logs.contains(*c.line)) << logs.messages().join(u'\n').toStdString();
        }
        EXPECT_FALSE(logs.messages().join(u'\n').contains(QStringLiteral("SECRET-DELETE-KEY")));
    }
}

TEST_F(AccountClientTest, DeletionProvesTheStoredKeyOrGoesWithoutABody)
{
    // body is the exact request body, or empty when none may be sent. Here an empty line string,
    // rather than an empty optional, means that the log is not checked.
    struct Case {
        const char* name;
        std::optional<QString> key;
        std::optional<qint32> readStatus;
        std::optional<QByteArray> body;
        QString line;
    };
    // The third row stores a key but makes reading it fail with -25308. The deletion then goes out
    // as if no key were stored, and only the log line differs.
    const std::vector<Case> cases = {
        {"stored", QStringLiteral("KEY1-KEY1"), {}, QByteArray(R"({"activation_key":"KEY1-KEY1"})"), {}},
        {"none", {}, {}, {}, QStringLiteral("auth: account deletion — no stored activation key; sent without it")},
        {"read fails",
         QStringLiteral("KEY1-KEY1"),
         -25308,
         {},
         QStringLiteral("auth: account deletion — activation key read failed, OSStatus=-25308; sent without it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend drops the key of the previous row, and the keychain is rebuilt because the
        // old one still points to the old backend.
        backend = std::make_shared<InMemoryKeychainBackend>();
        keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                        QStringLiteral("TEAM.app.halvo.shared.shared"));
        if (c.key)
            keychain.setActivationKey(*c.key);
        // Set after the key is stored and only for reads, so the key is there and yet cannot be
        // read.
        backend->setStatus(InMemoryKeychainBackend::Operation::copyData, c.readStatus);
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{{answer(204)}});
        logs.clear();
        // A missing or unreadable key does not stop the deletion; each row ends in success.
        EXPECT_EQ(outcome(client().delete_({})), "ok");
        const URLRequest& sent = http->sent.at(0);
        EXPECT_EQ(sent.httpMethod, "DELETE");
        EXPECT_EQ(sent.httpBody, c.body.value_or(QByteArray()));
        // The content type must appear exactly when there is a body.
        EXPECT_EQ(sent.value("Content-Type").has_value(), c.body.has_value());
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logs.contains(c.line)) << logs.messages().join(u'\n').toStdString();
        }
    }
}

TEST_F(AccountClientTest, PrepareAndConfirmMapTheServiceVerdicts)
{
    // confirm selects the operation, so one table shows where the two treat the same answer
    // differently.
    struct Case {
        const char* name;
        bool confirm;
        std::vector<AttemptResult> attempts;
        std::exception_ptr thrown;
        std::string outcome;
        std::optional<QString> line;
    };
    // Only the too-soon row uses this header. Outcomes are compared by name, so the value of the
    // wait is left to the next test.
    const HTTPHeaders hour{{"Retry-After", "3600"}};
    // Prepare needs a key from its 200, so an empty key or HTML makes the response unreadable.
    // Confirm is committed by the status alone: an empty body is fine and is logged as
    // sessions_terminated=absent. key_change_too_soon has its own error only for prepare; for
    // confirm it is an ordinary rate limit. Time-outs, a 500 and unexpected statuses such as 201
    // or 204 are unconfirmed, because the change may or may not have happened. A failure that is
    // not a URLError is logged with n/a in place of a code.
    const std::vector<Case> cases = {
        {"prepare 200",
         false,
         {answer(200, R"({"activation_key":"NEW1-NEW1","expires_at":"2026-03-01T13:00:00Z"})")},
         {},
         "ok",
         QStringLiteral("auth: key change prepare — HTTP 200")},
        {"prepare too soon",
         false,
         {answer(429, R"({"error":"key_change_too_soon"})", hour)},
         {},
         "KeyRotationError.changedTooRecently",
         {}},
        {"prepare 429 other", false, {coded(429, "device_rate_limited")}, {}, "KeyRotationError.rateLimited", {}},
        {"prepare 429 no body", false, {answer(429)}, {}, "KeyRotationError.rateLimited", {}},
        {"prepare 403 suspended", false, {coded(403, "account_suspended")}, {}, "AuthError.accountSuspended", {}},
        {"prepare 403 key refused", false, {coded(403, "reauthentication_failed")}, {}, "ReauthenticationError.keyRefused", {}},
        {"prepare 403 other", false, {answer(403, "<html></html>")}, {}, "KeyRotationError.unconfirmed", {}},
        {"prepare 200 empty key",
         false,
         {answer(200, R"({"activation_key":""})")},
         {},
         "KeyRotationError.unreadableResponse",
         QStringLiteral("auth: key change prepare — 200 without a readable key")},
        {"prepare 200 HTML", false, {answer(200, "<html></html>")}, {}, "KeyRotationError.unreadableResponse", {}},
        {"prepare 201", false, {answer(201, R"({"activation_key":"NEW1"})")}, {}, "KeyRotationError.unconfirmed", {}},
        {"prepare 204", false, {answer(204)}, {}, "KeyRotationError.unconfirmed", {}},
        {"prepare 409", false, {answer(409)}, {}, "KeyRotationError.unconfirmed", {}},
        {"prepare time-out",
         false,
         {failed(Code::timedOut)},
         {},
         "KeyRotationError.unconfirmed",
         QStringLiteral("auth: key change prepare — no response, URLError -1001")},
        {"prepare other failure",
         false,
         {error(std::runtime_error("x"))},
         {},
         "KeyRotationError.unconfirmed",
         QStringLiteral("auth: key change prepare — no response, URLError n/a")},
        {"prepare session ended",
         false,
         {coded(401, "session_revoked_key_rotated")},
         error(AuthError::sessionExpired()),
         "AuthError.sessionExpired",
         {}},
        {"confirm 200",
         true,
         {answer(200, R"({"sessions_terminated":2})")},
         {},
         "ok",
         QStringLiteral("auth: key change confirm — committed, sessions_terminated=2")},
        {"confirm 200 empty",
         true,
         {answer(200)},
         {},
         "ok",
         QStringLiteral("auth: key change confirm — committed, sessions_terminated=absent")},
        {"confirm 200 HTML", true, {answer(200, "<html></html>")}, {}, "ok", {}},
        {"confirm too soon", true, {coded(429, "key_change_too_soon")}, {}, "KeyRotationError.rateLimited", {}},
        {"confirm 403 key refused", true, {coded(403, "reauthentication_failed")}, {}, "ReauthenticationError.keyRefused", {}},
        {"confirm 403 suspended", true, {coded(403, "account_suspended")}, {}, "AuthError.accountSuspended", {}},
        {"confirm 403 other", true, {answer(403)}, {}, "KeyRotationError.unconfirmed", {}},
        {"confirm 500", true, {answer(500)}, {}, "KeyRotationError.unconfirmed", {}},
        {"confirm time-out",
         true,
         {failed(Code::timedOut)},
         {},
         "KeyRotationError.unconfirmed",
         QStringLiteral("auth: key change confirm — no response, URLError -1001")},
    };
    const QString key = QStringLiteral("SECRET-PROVEN-KEY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{c.attempts, c.thrown});
        logs.clear();
        // Just one of the two calls runs, so the first request in the script's record is the one
        // to inspect.
        EXPECT_EQ(c.confirm ? outcome(client().confirmKeyChange(key, {})) : outcome(client().prepareKeyChange(key, {})), c.outcome);
        if (c.line) {
            EXPECT_TRUE(logs.contains(*c.line)) << logs.messages().join(u'\n').toStdString();
        }
        const URLRequest& sent = http->sent.at(0);
        EXPECT_EQ(sent.url.path(), c.confirm ? QStringLiteral("/api/v1/accounts/me/rotate-key/confirm")
                                             : QStringLiteral("/api/v1/accounts/me/rotate-key/prepare"));
        // Compared as parsed JSON, so spacing does not matter, but an additional field would fail.
        EXPECT_EQ(QJsonDocument::fromJson(sent.httpBody).object(), (QJsonObject{{QStringLiteral("activation_key"), key}}));
        EXPECT_EQ(sent.value("Content-Type"), "application/json");
        // The key being proven is in the request body and must not reach the log, whatever the
        // outcome.
        EXPECT_FALSE(logs.messages().join(u'\n').contains(key));
    }
}

TEST_F(AccountClientTest, TheTooSoonWaitIsAStrictWholeNumber)
{
    // Spaces and tabs around the number are dropped and a plus sign is allowed, so " 120 " gives
    // 120 and "+7" gives 7. Zero, negative numbers, fractions, dates, a trailing newline and a
    // number too large for 64 bits give no wait. The no-break space is written as a separate
    // literal because a hex escape would otherwise swallow the digits 30 that follow it.
    const std::vector<std::pair<std::optional<QByteArray>, std::optional<double>>> cases = {
        {"3600", 3600},
        {" 120 ", 120},
        {"\t9\t", 9},
        {"+7", 7},
        {"0", {}},
        {"-5", {}},
        {"1.5", {}},
        {"Sun, 06 Nov 1994 08:49:37 GMT", {}},
        {std::nullopt, {}},
        {"", {}},
        {"12\n", {}},
        {"99999999999999999999", {}},
        {"\xC2\xA0"
         "30",
         30}, // a no-break space is a space separator
    };
    for (const auto& [header, wait] : cases) {
        SCOPED_TRACE(header.value_or("(none)").toStdString());
        HTTPHeaders headers;
        // The name is in lower case here and capitalised in the table above, so the look-up has to
        // ignore case. Without a header the list stays empty.
        if (header)
            headers.append({"retry-after", *header});
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{{answer(429, R"({"error":"key_change_too_soon"})", headers)}});
        try {
            Running(client().prepareKeyChange(QStringLiteral("K"), {})).get();
            // Reached only if the call returns normally. An error of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE();
        } catch (const KeyRotationError& e) {
            // Equality covers the wait too. A header that cannot be used still gives the too-soon
            // error, only without a wait.
            EXPECT_EQ(e, KeyRotationError::changedTooRecently(wait));
        }
    }
}

TEST_F(AccountClientTest, PlaceholderNamesEachOperation)
{
    const AccountClient placeholder = AccountClient::placeholder();
    // Two things are checked at once: the placeholder records a test failure naming the operation,
    // and it throws. The outer macro accepts exactly one failure, so if nothing were thrown the
    // inner check would add a second and this would fail. The returned task is not awaited, so the
    // exception has to come from the call itself.
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.me({})), "AccountClient.me");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.delete_({})), "AccountClient.delete");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.prepareKeyChange({}, {})), "AccountClient.prepareKeyChange");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.confirmKeyChange({}, {})), "AccountClient.confirmKeyChange");
}
