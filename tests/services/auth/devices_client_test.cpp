/*
 * Tests the client that lists, renames and terminates an account's devices, with a scripted HTTP
 * layer in place of the network. A test scripts the attempts, builds a client over them, runs one
 * operation and compares its outcome, reduced to a string, with the expected one. The scripted
 * layer also records the requests and options it was given, which shows what was sent or that
 * nothing was. The client consults the global AuthSession to recognise the device it runs on, so a
 * session is set before each test and ended after it.
 */
#include "scripted_http.h"

#include "services/auth/auth_session.h"
#include "services/auth/devices_client.h"
#include "shared/halvo_log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

using Code = URLError::Code;

class DevicesClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third value is this session's own device id. Terminating "own" is therefore
        // terminating oneself, while "d1" is some other device.
        AuthSession::set(QStringLiteral("tok"), QStringLiteral("HV1"), QStringLiteral("own"), QStringLiteral("active"));
    }
    void TearDown() override { AuthSession::end(std::nullopt); }

    // Built anew on each call, so it uses whichever script is current at that moment.
    DevicesClient client()
    {
        return DevicesClient::make(DevicesClient::Environment{QUrl(QStringLiteral("https://api.example")), http->client(http)});
    }
    void script(std::vector<AttemptResult> attempts, std::exception_ptr thrown = {})
    {
        http = std::make_shared<ScriptedHTTP>(ScriptedHTTP{std::move(attempts), thrown});
    }

    std::shared_ptr<ScriptedHTTP> http = std::make_shared<ScriptedHTTP>();
    LogCapture logs;
};

} // namespace

TEST_F(DevicesClientTest, FetchRenameAndTerminateMapTheAnswers)
{
    enum Op { fetch, rename, terminateOther, terminateOwn };
    struct Case {
        const char* name;
        Op op;
        std::vector<AttemptResult> attempts;
        std::exception_ptr thrown;
        std::string outcome;
        std::optional<QString> line;
    };
    // The terminate rows hold the subtle rules. A 404 counts as success only after an attempt that
    // got no answer, such as a time-out, because that attempt may already have removed the device.
    // A 502 is an answer, so a 404 after it stays an error. A 401 session_terminated is success
    // only for the own device, whose session the request was meant to end.
    const std::vector<Case> cases = {
        {"fetch 200", fetch, {answer(200, R"({"devices":[{"id":"a"},{"label":"no id"}],"device_limit":"5"})")}, {}, "ok", {}},
        {"fetch 500", fetch, {answer(500), answer(500), answer(500)}, {}, "DevicesError.transport", {}},
        {"fetch 200 not JSON", fetch, {answer(200, "<html></html>")}, {}, "DevicesError.decode", {}},
        {"fetch 200 without devices", fetch, {answer(200, R"({"devices":null})")}, {}, "DevicesError.decode", {}},
        {"fetch transport", fetch, {failed(Code::dataLengthExceedsMaximum)}, {}, "DevicesError.transport", {}},
        {"fetch session ended",
         fetch,
         {coded(401, "session_terminated")},
         error(AuthError::sessionExpired()),
         "AuthError.sessionExpired",
         {}},
        {"rename 200", rename, {answer(200)}, {}, "ok", {}},
        {"rename 422", rename, {answer(422)}, {}, "DevicesError.labelRejected", {}},
        {"rename 400", rename, {answer(400)}, {}, "DevicesError.transport", {}},
        {"terminate 204", terminateOther, {answer(204)}, {}, "ok", {}},
        {"terminate own 401",
         terminateOwn,
         {coded(401, "session_terminated")},
         {},
         "ok",
         QStringLiteral("devices: terminate — 401 session_terminated on the own session, counted as terminated (T-SET-34)")},
        {"terminate other 401 session_terminated",
         terminateOther,
         {coded(401, "session_terminated")},
         {},
         "DevicesError.transport",
         {}},
        {"terminate time-out, then 404",
         terminateOther,
         {failed(Code::timedOut), coded(404, "not_found")},
         {},
         "ok",
         QStringLiteral("devices: terminate — 404 after an attempt with no answer, counted as terminated (T-SET-34)")},
        {"terminate lost connection, then 404", terminateOther, {failed(Code::networkConnectionLost), answer(404)}, {}, "ok", {}},
        {"terminate 502, then 404", terminateOther, {answer(502), answer(404)}, {}, "DevicesError.transport", {}},
        {"terminate 404", terminateOther, {answer(404)}, {}, "DevicesError.transport", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.attempts, c.thrown);
        logs.clear();
        switch (c.op) {
        case fetch: EXPECT_EQ(outcome(client().fetch({})), c.outcome); break;
        case rename: EXPECT_EQ(outcome(client().rename(QStringLiteral("d1"), QStringLiteral("Desk"), {})), c.outcome); break;
        case terminateOther: EXPECT_EQ(outcome(client().terminate(QStringLiteral("d1"), {})), c.outcome); break;
        case terminateOwn: EXPECT_EQ(outcome(client().terminate(QStringLiteral("own"), {})), c.outcome); break;
        }
        if (c.line) {
            EXPECT_TRUE(logs.contains(*c.line)) << logs.messages().join(u'\n').toStdString();
        }
        // The HTTP layer must be told beforehand that a request may end the session it is sent
        // with. This is announced only when the id is the session's own.
        EXPECT_EQ(http->options.at(0).expectsOwnSessionTermination, c.op == terminateOwn);
    }
}

TEST_F(DevicesClientTest, FetchIsLenientPerDevice)
{
    // One bad entry must not lose the list. The empty id is dropped, and so is "b", whose
    // is_current is a string and not a boolean. "c" lacks is_current and is kept, so four entries
    // yield two devices.
    script({answer(
        200, R"({"devices":[{"id":"a","is_current":true},{"id":""},{"id":"b","is_current":"yes"},{"id":"c"}],"device_limit":3})")});
    const DevicesListResponse list = Running(client().fetch({})).get();
    ASSERT_EQ(list.devices.size(), 2);
    EXPECT_EQ(list.devices[0].id, QStringLiteral("a"));
    EXPECT_TRUE(list.devices[0].isCurrent);
    EXPECT_EQ(list.devices[1].id, QStringLiteral("c"));
    EXPECT_EQ(list.deviceLimit, 3);
}

TEST_F(DevicesClientTest, LabelsAreSentAsGivenInJSON)
{
    // An apostrophe, quotes, a backslash and a non-ASCII letter: characters that a body put
    // together without proper JSON escaping or encoding would damage.
    const QString label = QStringLiteral("Ann's \"desk\" \\ ü");
    script({answer(200)});
    Running(client().rename(QStringLiteral("d1"), label, {})).get();
    const URLRequest& sent = http->sent.at(0);
    EXPECT_EQ(sent.httpMethod, "PATCH");
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded), QStringLiteral("https://api.example/api/v1/accounts/me/devices/d1"));
    // Compared after parsing, so the way the characters were escaped does not matter, only the
    // label that results.
    EXPECT_EQ(QJsonDocument::fromJson(sent.httpBody).object(), (QJsonObject{{QStringLiteral("label"), label}}));
    EXPECT_EQ(sent.value("Content-Type"), "application/json");
}

// An id that cannot be one path segment never goes out.
TEST_F(DevicesClientTest, UnusableIdsSendNothing)
{
    // In a URL path "." and ".." are resolved away and an empty id leaves no segment, so the
    // request would address something other than a device.
    for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        SCOPED_TRACE(id.toStdString());
        // A success is scripted on purpose: if a request went out, the outcome would not be the
        // expected transport error.
        script({answer(204)});
        EXPECT_EQ(outcome(client().terminate(id, {})), "DevicesError.transport");
        EXPECT_EQ(outcome(client().rename(id, QStringLiteral("x"), {})), "DevicesError.transport");
        EXPECT_TRUE(http->sent.empty());
    }
}

TEST_F(DevicesClientTest, PlaceholderNamesEachOperation)
{
    const DevicesClient placeholder = DevicesClient::placeholder();
    // The returned tasks are not awaited, so the exception has to come from the call itself. The
    // expected text ties each failure to its operation.
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.fetch({})), "DevicesClient.fetch");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.rename({}, {}, {})), "DevicesClient.rename");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(placeholder.terminate({}, {})), "DevicesClient.terminate");
}
