#pragma once

#include "services/networking/pinned_session.h"
#include "store/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

// What a retry run needs: attempts, the clock it waits on, the wall clock Retry-After dates are
// read against, the jitter's randomness, and which 5xx bodies may be retried.
struct HTTPRetryOptions {
    int maxAttempts = 3;
    Clock clock;
    Date date;
    Random random;
    std::function<bool(const QByteArray& body)> shouldRetry = [](const QByteArray&) { return true; };
};

using HTTPAttempt = std::function<QCoro::Task<HTTPResult>()>;

// Runs `attempt` until it answers outside 500-599 (or with a body `shouldRetry` refuses), fails
// with a non-transient error, or the attempts run out; waits 0.5 s · 2^(n-1) (at most 2 s) plus
// up to half of that at random between attempts, longer on a 503 whose Retry-After asks for it
// (at most 5 s). Returns the last answer or throws the last error unchanged; cancellation, in an
// attempt or during a wait, ends it at once.
QCoro::Task<HTTPResult> withHTTPRetry(HTTPRetryOptions options, HTTPAttempt attempt, std::stop_token token = {});

// The random part of a back-off of `base` seconds: uniform over [0, base/2], both ends included.
double retryJitter(double base, const Random& random);

// The predicate of the authenticated client: a server error saying no nodes are available is final.
bool retryUnlessNoNodes(const QByteArray& body);

// The delay a response's "Retry-After" asks for (whole seconds, or an HTTP date against `now`),
// at most an hour; none when absent, malformed, or not in the future.
std::optional<Clock::Duration> retryAfterDelay(const HTTPURLResponse& response, const QDateTime& now);

// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") with English names, whatever the locale.
std::optional<QDateTime> parseHTTPDate(const QString& text);

} // namespace halvo
