/*
 * Replaces the authenticated HTTP client with a scripted one and offers helpers to write the
 * script and read the result. A test fills a shared ScriptedHTTP with attempts, hands out its
 * client, and afterwards looks at the recorded requests and options.
 */
#pragma once

#include "models/auth_models.h"
#include "services/auth/authenticated_http_client.h"
#include "services/networking/url_error.h"
#include "../networking/run_task.h"

#include <memory>
#include <vector>

namespace halvo::test {

// An authenticated client that plays a script: tells the observer of each attempt, then returns
// the last attempt's answer (or throws its error), or throws `thrown` when set.
struct ScriptedHTTP {
    // Must hold at least one entry unless thrown is set, because the final answer is taken from
    // the back.
    std::vector<AttemptResult> attempts;
    std::exception_ptr thrown;
    std::vector<URLRequest> sent;
    std::vector<RequestOptions> options;

    // Pass the shared pointer to this same object: the closure plays whatever self points to and
    // keeps it alive as long as the client exists.
    AuthenticatedHTTPClient client(const std::shared_ptr<ScriptedHTTP>& self) const
    {
        return AuthenticatedHTTPClient{
            [self](URLRequest r, RequestOptions o, std::stop_token) { return play(self, std::move(r), std::move(o)); }};
    }

    // Takes its arguments by value, so the coroutine's frame owns them and the script outlives the
    // client that started it.
    static QCoro::Task<HTTPResult> play(std::shared_ptr<ScriptedHTTP> s, URLRequest request, RequestOptions options)
    {
        s->sent.push_back(request);
        s->options.push_back(options);
        for (const AttemptResult& a : s->attempts)
            if (options.attemptObserver)
                options.attemptObserver(a);
        // Checked after the observer has heard every attempt, so a script can report attempts and
        // still end in a different error.
        if (s->thrown)
            std::rethrow_exception(s->thrown);
        const AttemptResult& last = s->attempts.back();
        if (const auto* failure = std::get_if<std::exception_ptr>(&last))
            std::rethrow_exception(*failure);
        co_return std::get<HTTPResult>(last);
    }
};

inline AttemptResult answer(int status, const QByteArray& body = {}, HTTPHeaders headers = {})
{
    HTTPResult r;
    r.response.statusCode = status;
    r.response.headers = std::move(headers);
    r.data = body;
    return r;
}
// For example, coded(401, "x") answers status 401 with the body {"error":"x"}.
inline AttemptResult coded(int status, const char* code)
{
    return answer(status, QByteArray(R"({"error":")") + code + R"("})");
}
inline AttemptResult failed(URLError::Code code)
{
    return std::make_exception_ptr(URLError(code));
}
// Keeps E as the stored type, so pass the concrete error and not a reference to its base class,
// which would slice it.
template<class E>
std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// "ok" or the error's "<Type>.<case>".
template<class T>
std::string outcome(QCoro::Task<T> task)
{
    try {
        Running<T>(std::move(task)).get();
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace halvo::test
