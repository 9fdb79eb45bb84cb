/*
 * Decides which announcements may be shown, from stored impression counts and the last dismissal.
 * Records are loaded from the user defaults as JSON, changed in memory, and written back only when
 * save is called. Impressions, dismissals and eligibility all go through record(), which treats an
 * entry stored for another revision as absent, so a new revision starts with zero impressions and
 * no dismissal.
 */
#include "announcement_cadence.h"

#include "models/json_reading.h"
#include "platform/user_defaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace halvo::AnnouncementCadence {

Records load(const UserDefaults& defaults)
{
    const QVariant stored = defaults.value(QLatin1StringView(storageKey));
    if (!stored.isValid() || stored.typeId() != QMetaType::QByteArray)
        return {};
    return decode(stored.toByteArray()).value_or(Records{});
}

void save(UserDefaults& defaults, const Records& records)
{
    defaults.setValue(QLatin1StringView(storageKey), encode(records));
}

// All or nothing: one entry that is not an object or has a malformed field gives nullopt for the
// whole input, so a partial map is never returned.
std::optional<Records> decode(const QByteArray& bytes)
{
    try {
        const QJsonObject object = Json::parseObject(bytes);
        Records records;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isObject())
                return std::nullopt;
            const QJsonObject r = it.value().toObject();
            Record record;
            record.impressions = Json::requireInteger(r, QLatin1StringView("impressions"));
            if (!Json::isAbsent(r, QLatin1StringView("updatedAt")))
                record.updatedAt = Json::requireString(r, QLatin1StringView("updatedAt"));
            if (!Json::isAbsent(r, QLatin1StringView("dismissedAt"))) {
                const auto date = Json::member(r, QLatin1StringView("dismissedAt"),
                                               [](const QJsonValueConstRef& v) { return Json::date(v); });
                if (!date)
                    return std::nullopt;
                record.dismissedAt = *date;
            }
            records.insert(it.key(), record);
        }
        return records;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

QByteArray encode(const Records& records)
{
    QJsonObject object;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        QJsonObject r;
        // Absent optionals are left out rather than written as null; decode leaves the field empty
        // when the key is missing.
        if (it->updatedAt)
            r.insert(QLatin1StringView("updatedAt"), *it->updatedAt);
        r.insert(QLatin1StringView("impressions"), it->impressions);
        if (it->dismissedAt)
            r.insert(QLatin1StringView("dismissedAt"), it->dismissedAt->referenceSeconds());
        object.insert(it.key(), r);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Record record(const Announcement& announcement, const Records& records)
{
    const auto it = records.constFind(announcement.id);
    // Markers are compared for equality only, and two missing markers are equal, so an
    // announcement without one keeps its record.
    if (it != records.constEnd() && it->updatedAt == announcement.updatedAt)
        return *it;
    return Record{announcement.updatedAt, 0, std::nullopt};
}

void recordImpression(const Announcement& announcement, Records& records)
{
    Record current = record(announcement, records);
    // Stays at the maximum instead of overflowing, which is undefined for signed integers.
    if (current.impressions < std::numeric_limits<qint64>::max())
        ++current.impressions;
    // Replaces whatever is stored under this id, so the record of an earlier revision is dropped
    // here.
    records.insert(announcement.id, current);
}

void recordDismissal(const Announcement& announcement, const SecondsDate& now, Records& records)
{
    Record current = record(announcement, records);
    // Impressions are kept, so the cap still applies once the announcement resurfaces.
    current.dismissedAt = now;
    records.insert(announcement.id, current);
}

void prune(const std::vector<Announcement>& announcements, Records& records)
{
    QMap<QString, std::optional<QString>> listed;
    for (const Announcement& a : announcements) {
        // QMap::insert overwrites, so without this check the last occurrence would decide.
        if (!listed.contains(a.id))
            listed.insert(a.id, a.updatedAt);
    }
    records.removeIf([&](const Records::iterator& it) {
        const auto found = listed.constFind(it.key());
        return found == listed.constEnd() || *found != it->updatedAt;
    });
}

bool isEligible(const Announcement& announcement, const SecondsDate& now, bool alreadyCounted, const Records& records)
{
    const Record current = record(announcement, records);
    // A stored dismissal is ignored when the announcement is blocking or not dismissible. Without
    // a resurface delay, a dismissal holds for the whole revision.
    if (announcement.dismissible && !announcement.blocking && current.dismissedAt) {
        if (!announcement.resurfaceAfterSeconds)
            return false;
        // In doubles: a delay anywhere in 64 bits neither overflows nor wraps.
        const double resurface = current.dismissedAt->referenceSeconds() + double(*announcement.resurfaceAfterSeconds);
        // Dismissed at 1000 with a delay of 60, it is hidden at 1059 and passes from 1060 on.
        if (now.referenceSeconds() < resurface)
            return false;
    }
    if (!announcement.maxImpressions)
        return true;
    // With a cap of 3, recording the third impression brings the count to 3. alreadyCounted keeps
    // the announcement eligible for the visit that counted it; otherwise it would drop out as soon
    // as it was recorded.
    return current.impressions < *announcement.maxImpressions || alreadyCounted;
}

std::vector<Announcement> eligible(const std::vector<Announcement>& announcements, const Records& records, const SecondsDate& now,
                                   const AnnouncementRevisions& countedThisVisit)
{
    std::vector<Announcement> result;
    for (const Announcement& a : announcements) {
        if (isEligible(a, now, countedThisVisit.contains(AnnouncementRevision::of(a)), records))
            result.push_back(a);
    }
    return result;
}

} // namespace halvo::AnnouncementCadence
