/*
 * Repeats an HTTP attempt after transient transport errors and 5xx answers, waiting longer each
 * time, until a result can be returned or the attempts run out. withHTTPRetry drives the loop;
 * retryJitter spreads the waits, and retryAfterDelay lets a 503 answer lengthen them. That header
 * may hold a number of seconds or a date, so parseInteger is tried first and parseHTTPDate second.
 * An unreadable header counts as absent and leaves the computed wait in place.
 */
#include "services/networking/http_retry.h"

#include "models/server_error_code.h"

#include "services/networking/url_error.h"
#include "store/cancellation.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

using Seconds = std::chrono::duration<double>;

Clock::Duration toDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::Duration>(Seconds(seconds));
}

// A decimal integer with an optional sign, within 64 bits.
std::optional<qint64> parseInteger(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    // toLongLong skips surrounding spaces, so without this test "+ 5" would be read as 5.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = (text[0] == u'+' ? text.mid(1) : text).toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

double retryJitter(double base, const Random& random)
{
    // 53 random bits over 2^53 - 1 steps, so that both 0 and base/2 can be drawn.
    constexpr double top = double((std::uint64_t(1) << 53) - 1);
    // The shift leaves 53 bits, which a double holds exactly. A base of 0.5 gives a jitter from 0
    // to 0.25 seconds.
    return base / 2 * (double(random.next() >> 11) / top);
}

bool retryUnlessNoNodes(const QByteArray& body)
{
    return ServerErrorCodes::fromResponseBody(body) != ServerErrorCode::noNodesAvailable;
}

std::optional<QDateTime> parseHTTPDate(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([A-Za-z]{3}), (\d{1,2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) ([A-Za-z]{1,4})$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList weekdays{u"mon"_qs, u"tue"_qs, u"wed"_qs, u"thu"_qs, u"fri"_qs, u"sat"_qs, u"sun"_qs};
    static const QStringList months{u"jan"_qs, u"feb"_qs, u"mar"_qs, u"apr"_qs, u"may"_qs, u"jun"_qs,
                                    u"jul"_qs, u"aug"_qs, u"sep"_qs, u"oct"_qs, u"nov"_qs, u"dec"_qs};
    if (!weekdays.contains(m.captured(1).toLower()))
        return std::nullopt;
    // indexOf gives -1 for an unknown name, which the added 1 turns into 0, never a real month.
    const int month = int(months.indexOf(m.captured(3).toLower())) + 1;
    if (month == 0)
        return std::nullopt;
    // Zone names the English POSIX locale reads for "zzz".
    static const QHash<QString, int> zones{{u"gmt"_qs, 0},         {u"utc"_qs, 0},         {u"ut"_qs, 0},
                                           {u"est"_qs, -5 * 3600}, {u"edt"_qs, -4 * 3600}, {u"cst"_qs, -6 * 3600},
                                           {u"cdt"_qs, -5 * 3600}, {u"mst"_qs, -7 * 3600}, {u"mdt"_qs, -6 * 3600},
                                           {u"pst"_qs, -8 * 3600}, {u"pdt"_qs, -7 * 3600}};
    const auto zone = zones.constFind(m.captured(8).toLower());
    if (zone == zones.cend())
        return std::nullopt;
    const QDate date(m.captured(4).toInt(), month, m.captured(2).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Offsets are local time minus UTC, so they are subtracted: 12:00 EST has -18000 and becomes
    // 17:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-*zone);
}

std::optional<Clock::Duration> retryAfterDelay(const HTTPURLResponse& response, const QDateTime& now)
{
    const auto header = response.value("Retry-After");
    if (!header)
        return std::nullopt;
    const QString text = QString::fromLatin1(*header).trimmed();
    if (const auto value = parseInteger(text)) {
        // Zero or a negative number ends here as no delay and is not tried as a date.
        if (*value < 1)
            return std::nullopt;
        // Limits the answer to an hour, so 7200 gives 3600.
        return std::chrono::seconds(std::min<qint64>(*value, 3600));
    }
    const auto date = parseHTTPDate(text);
    if (!date)
        return std::nullopt;
    const double d = double(now.msecsTo(*date)) / 1000.0;
    if (d <= 0)
        return std::nullopt;
    return toDuration(std::min(d, 3600.0));
}

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions, even if the caller's own objects are gone.
QCoro::Task<HTTPResult> withHTTPRetry(HTTPRetryOptions options, HTTPAttempt attempt, std::stop_token token)
{
    // `n` counts the first attempt too, so a maxAttempts of 1 means no retry. The loop needs no
    // condition because the last attempt always returns or throws.
    for (int n = 1;; ++n) {
        std::optional<HTTPResult> answer;
        try {
            answer = co_await attempt();
        } catch (const CancellationError&) {
            throw;
        } catch (const URLError& e) {
            // A transient error with attempts left falls out of the handler with `answer` still
            // empty. The wait has to come after the try block, since co_await is not allowed
            // inside a handler.
            if (!isTransientURLError(e) || n >= options.maxAttempts)
                throw;
        }
        if (answer) {
            const int status = answer->response.statusCode;
            // When attempts run out, a 5xx answer is returned like any other response, while a
            // transport error is rethrown.
            if (status < 500 || status > 599 || !options.shouldRetry(answer->data) || n >= options.maxAttempts)
                co_return std::move(*answer);
        }

        // Gives 0.5, 1, 2 and then 2 seconds for every later attempt, before jitter.
        const double base = std::min(2.0, 0.5 * std::pow(2.0, n - 1));
        double delay = base + retryJitter(base, options.random);
        if (answer && answer->response.statusCode == 503) {
            // The header can lengthen the wait up to 5 seconds but never shorten it. After the
            // first attempt, 3 gives 3 seconds and 60 gives 5; after the third, 1 changes nothing
            // because the base is already 2.
            if (const auto asked = retryAfterDelay(answer->response, options.date.now()))
                delay = std::max(std::min(Seconds(*asked).count(), 5.0), delay);
        }
        co_await options.clock.sleep(toDuration(delay), token);
    }
}

} // namespace halvo
