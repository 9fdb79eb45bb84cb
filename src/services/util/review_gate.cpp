/*
 * Decides whether the user may be asked for a store review, from a small JSON record of connects,
 * failures and earlier asks. The rules are plain functions over a record and the current time; the
 * store loads the record, applies them and saves the whole record again after a change. An ask is
 * recorded only once the request closure has answered true. The client wraps the store in closures
 * that return tasks, or does nothing in its inert form.
 */
#include "services/util/review_gate.h"

#include "shared/halvo_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halvo {

namespace {

// Seconds between 1970 and 2001-01-01, the epoch the record's dates count from.
constexpr double referenceOffset = 978307200.0;

const QLoggingCategory& reviewLog()
{
    return HalvoLog::category("review");
}

// Milliseconds are kept as the fraction: one and a half seconds after the reference moment is
// stored as 1.5.
QJsonValue encodeDate(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - referenceOffset;
}

// The result is in UTC whatever zone the date had before encoding; the record keeps the instant,
// not the zone.
QDateTime decodeDate(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((seconds + referenceOffset) * 1000.0), QTimeZone::utc());
}

// Negative when `to` is the earlier one, which the cooldown tests then treat as still cooling
// down.
double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

// Being a coroutine, it gives the inert closures a task that is already complete when they return
// it.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<bool> no()
{
    co_return false;
}

} // namespace

QByteArray ReviewGateRecord::encode() const
{
    QJsonObject object{{QStringLiteral("connectSuccesses"), QJsonValue(static_cast<qint64>(connectSuccesses))},
                       {QStringLiteral("connectDays"), QJsonArray::fromStringList(connectDays)}};
    if (lastConnectFailureAt)
        object.insert(QStringLiteral("lastConnectFailureAt"), encodeDate(*lastConnectFailureAt));
    if (lastAskAt)
        object.insert(QStringLiteral("lastAskAt"), encodeDate(*lastAskAt));
    if (lastAskBuild)
        object.insert(QStringLiteral("lastAskBuild"), *lastAskBuild);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// All or nothing: one field of the wrong type rejects the whole document. The two connect fields
// must be present; the dates and the build may be missing, but a null there counts as a wrong
// type. Unknown keys are ignored.
std::optional<ReviewGateRecord> ReviewGateRecord::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ReviewGateRecord record;
    const QJsonValue successes = object.value(QLatin1StringView("connectSuccesses"));
    const QJsonValue days = object.value(QLatin1StringView("connectDays"));
    // The default comes back for a number that is not an exact 64-bit integer, so a -1 is believed
    // only when the number itself is -1: 3 is accepted and 2.5 rejects the document.
    const qint64 count = successes.toInteger(-1);
    if (!successes.isDouble() || (count == -1 && successes.toDouble() != -1.0) || !days.isArray())
        return std::nullopt;
    record.connectSuccesses = count;
    for (const QJsonValue& day : days.toArray()) {
        if (!day.isString())
            return std::nullopt;
        record.connectDays.append(day.toString());
    }
    // Both dates go through the same checks by pointer to member; another optional date needs only
    // another pair here.
    for (const auto& [key, field] : {std::pair{"lastConnectFailureAt", &ReviewGateRecord::lastConnectFailureAt},
                                     std::pair{"lastAskAt", &ReviewGateRecord::lastAskAt}}) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isUndefined())
            continue;
        if (!value.isDouble())
            return std::nullopt;
        record.*field = decodeDate(value.toDouble());
    }
    const QJsonValue build = object.value(QLatin1StringView("lastAskBuild"));
    if (!build.isUndefined()) {
        if (!build.isString())
            return std::nullopt;
        record.lastAskBuild = build.toString();
    }
    return record;
}

QString rawValue(ReviewGateRefusal refusal)
{
    // There is no default label, so the compiler can warn about an enumerator without a case; the
    // empty string after the switch covers values outside the enum.
    switch (refusal) {
    case ReviewGateRefusal::notSignedIn: return QStringLiteral("notSignedIn");
    case ReviewGateRefusal::homeNotClear: return QStringLiteral("homeNotClear");
    case ReviewGateRefusal::tooFewConnects: return QStringLiteral("tooFewConnects");
    case ReviewGateRefusal::tooFewDays: return QStringLiteral("tooFewDays");
    case ReviewGateRefusal::alreadyAskedThisBuild: return QStringLiteral("alreadyAskedThisBuild");
    case ReviewGateRefusal::askedTooRecently: return QStringLiteral("askedTooRecently");
    case ReviewGateRefusal::recentConnectFailure: return QStringLiteral("recentConnectFailure");
    }
    return {};
}

namespace ReviewGateRules {

// The day depends on the zone: 23:30 UTC already belongs to the next day in a zone two hours
// ahead. An invalid date gives "0000-00-00".
QString dayKey(const QDateTime& date, const QTimeZone& calendar)
{
    const QDate day = date.toTimeZone(calendar).date();
    return QString::asprintf("%04d-%02d-%02d", day.isValid() ? day.year() : 0, day.isValid() ? day.month() : 0,
                             day.isValid() ? day.day() : 0);
}

ReviewGateRecord applyingConnect(ReviewGateRecord record, const QDateTime& now, const QTimeZone& calendar)
{
    record.connectSuccesses += 1;
    const QString key = dayKey(now, calendar);
    // The list stops growing at minimumDays because evaluate looks only at its size. Three
    // connects on one day leave a count of 3 but a single day, so the answer is still tooFewDays.
    if (record.connectDays.size() < minimumDays && !record.connectDays.contains(key))
        record.connectDays.append(key);
    return record;
}

// Gives the first refusal that holds, or none when the history permits an ask. The order affects
// only which reason is reported when several hold.
std::optional<ReviewGateRefusal> evaluate(const ReviewGateRecord& record, const std::optional<QString>& build, const QDateTime& now)
{
    if (record.connectSuccesses < minimumConnects)
        return ReviewGateRefusal::tooFewConnects;
    if (record.connectDays.size() < minimumDays)
        return ReviewGateRefusal::tooFewDays;
    // When either build is unknown this test is passed over, and the cooldown alone holds back a
    // repeat.
    if (build && record.lastAskBuild && *build == *record.lastAskBuild)
        return ReviewGateRefusal::alreadyAskedThisBuild;
    // The bound is exclusive: at exactly 1209600 seconds, which is 14 days, the ask is allowed
    // again.
    if (record.lastAskAt && secondsBetween(*record.lastAskAt, now) < askCooldown)
        return ReviewGateRefusal::askedTooRecently;
    if (record.lastConnectFailureAt && secondsBetween(*record.lastConnectFailureAt, now) < failureCooldown)
        return ReviewGateRefusal::recentConnectFailure;
    return std::nullopt;
}

// Adds the conditions of the moment before those of the history; hasStanding uses the other
// overload and so ignores them.
std::optional<ReviewGateRefusal> evaluate(const ReviewAskContext& context, const ReviewGateRecord& record,
                                          const std::optional<QString>& build, const QDateTime& now)
{
    if (!context.isSignedIn)
        return ReviewGateRefusal::notSignedIn;
    if (!context.isHomeClear)
        return ReviewGateRefusal::homeNotClear;
    return evaluate(record, build, now);
}

} // namespace ReviewGateRules

// The three functions are called again at each operation, so they must stay callable for as long
// as the store lives. The build and the zone are fixed here.
ReviewGateStore::ReviewGateStore(std::function<std::optional<QByteArray>()> load, std::function<void(const QByteArray&)> save,
                                 std::function<QDateTime()> now, std::optional<QString> build, QTimeZone calendar,
                                 bool treatsConnectsAsMet)
    : load_(std::move(load)), save_(std::move(save)), now_(std::move(now)), build_(std::move(build)),
      calendar_(std::move(calendar)), treatsConnectsAsMet_(treatsConnectsAsMet)
{
}

ReviewGateRecord ReviewGateStore::currentRecord() const
{
    const auto bytes = load_();
    if (!bytes)
        return {};
    // Bytes that cannot be decoded count as an empty record, which the next write then puts in
    // their place.
    return ReviewGateRecord::decode(*bytes).value_or(ReviewGateRecord{});
}

void ReviewGateStore::write(const ReviewGateRecord& record)
{
    save_(record.encode());
}

// Raises a copy of the record to the connect thresholds when the flag is set; the other refusals
// still apply. The result goes to evaluate and never to write, so the made-up values are not
// stored. A record with one real day gains "harness-1".
ReviewGateRecord ReviewGateStore::adjusted(ReviewGateRecord record) const
{
    if (!treatsConnectsAsMet_)
        return record;
    record.connectSuccesses = std::max(record.connectSuccesses, ReviewGateRules::minimumConnects);
    while (record.connectDays.size() < ReviewGateRules::minimumDays)
        record.connectDays.append(QStringLiteral("harness-%1").arg(record.connectDays.size()));
    return record;
}

// Loading, changing and saving happen without a suspension, so no other operation on the same
// thread can come between them.
void ReviewGateStore::recordConnect()
{
    write(ReviewGateRules::applyingConnect(currentRecord(), now_(), calendar_));
}

void ReviewGateStore::recordConnectFailure()
{
    ReviewGateRecord record = currentRecord();
    record.lastConnectFailureAt = now_();
    write(record);
}

bool ReviewGateStore::hasStanding()
{
    const auto refusal = ReviewGateRules::evaluate(adjusted(currentRecord()), build_, now_());
    if (refusal)
        HalvoLog::notice(reviewLog(), QStringLiteral("review: no standing — %1").arg(rawValue(*refusal)));
    return !refusal;
}

QCoro::Task<bool> ReviewGateStore::askIfReady(ReviewAskContext context, std::function<QCoro::Task<bool>()> request)
{
    const auto refusal = ReviewGateRules::evaluate(context, adjusted(currentRecord()), build_, now_());
    if (refusal) {
        HalvoLog::notice(reviewLog(), QStringLiteral("review: not asked — %1").arg(rawValue(*refusal)));
        co_return false;
    }
    // A false answer leaves the record untouched, so a later attempt is not held back by the
    // cooldown.
    if (!co_await request()) {
        HalvoLog::notice(reviewLog(), QStringLiteral("review: not asked — no foreground-active scene"));
        co_return false;
    }
    // Re-read: other operations may have written while the request ran.
    ReviewGateRecord record = currentRecord();
    // The clock is read again, so the cooldown counts from the end of the request rather than from
    // its start.
    record.lastAskAt = now_();
    record.lastAskBuild = build_;
    write(record);
    HalvoLog::notice(reviewLog(),
                     QStringLiteral("review: system prompt requested (build %1)").arg(build_.value_or(QStringLiteral("?"))));
    co_return true;
}

ReviewGateClient ReviewGateClient::inert()
{
    ReviewGateClient client;
    client.recordConnect = [] { return nothing(); };
    client.recordConnectFailure = [] { return nothing(); };
    client.hasStanding = [] { return no(); };
    client.askIfReady = [](ReviewAskContext, std::function<QCoro::Task<bool>()>) { return no(); };
    return client;
}

namespace {

// A QCoro task starts at once, so the operation has already run when the caller receives the task.
QCoro::Task<void> perform(std::shared_ptr<ReviewGateStore> store, void (ReviewGateStore::*operation)())
{
    ((*store).*operation)();
    co_return;
}

QCoro::Task<bool> standing(std::shared_ptr<ReviewGateStore> store)
{
    co_return store->hasStanding();
}

// The store is a by-value parameter and so lives in the coroutine frame, which keeps it alive
// while the request is suspended even if the client is destroyed meanwhile.
QCoro::Task<bool> ask(std::shared_ptr<ReviewGateStore> store, ReviewAskContext context, std::function<QCoro::Task<bool>()> request)
{
    co_return co_await store->askIfReady(context, std::move(request));
}

} // namespace

// The closures call the coroutines above rather than being coroutines themselves: a lambda's
// captures die with the lambda, while a coroutine's parameters last until it finishes.
ReviewGateClient ReviewGateClient::storeBacked(std::shared_ptr<ReviewGateStore> store)
{
    ReviewGateClient client;
    client.recordConnect = [store] { return perform(store, &ReviewGateStore::recordConnect); };
    client.recordConnectFailure = [store] { return perform(store, &ReviewGateStore::recordConnectFailure); };
    client.hasStanding = [store] { return standing(store); };
    client.askIfReady = [store](ReviewAskContext context, std::function<QCoro::Task<bool>()> request) {
        return ask(store, context, std::move(request));
    };
    return client;
}

} // namespace halvo
