#pragma once

#include "models/announcement.h"
#include "shared/seconds_date.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace halvo {

class UserDefaults;

// One revision of one announcement: its id and its opaque revision marker.
struct AnnouncementRevision {
    QString id;
    std::optional<QString> updatedAt;

    static AnnouncementRevision of(const Announcement& a) { return {a.id, a.updatedAt}; }
    friend bool operator==(const AnnouncementRevision&, const AnnouncementRevision&) = default;
    friend bool operator<(const AnnouncementRevision& a, const AnnouncementRevision& b)
    {
        if (a.id != b.id)
            return a.id < b.id;
        return a.updatedAt < b.updatedAt;
    }
};

using AnnouncementRevisions = std::set<AnnouncementRevision>;

// How often each announcement revision was shown and when it was last dismissed, kept in the
// user defaults under "announcementCadence".
namespace AnnouncementCadence {

inline constexpr const char* storageKey = "announcementCadence";

struct Record {
    std::optional<QString> updatedAt;
    qint64 impressions = 0;
    std::optional<SecondsDate> dismissedAt;
    friend bool operator==(const Record&, const Record&) = default;
};

// By announcement id.
using Records = QMap<QString, Record>;

// Anything stored that does not decode gives no records.
Records load(const UserDefaults& defaults);
void save(UserDefaults& defaults, const Records& records);
std::optional<Records> decode(const QByteArray& bytes);
QByteArray encode(const Records& records);

// The record of the announcement's current revision: the stored one when it counts for that
// revision, else a fresh one.
Record record(const Announcement& announcement, const Records& records);
void recordImpression(const Announcement& announcement, Records& records);
void recordDismissal(const Announcement& announcement, const SecondsDate& now, Records& records);
// Keeps only records of revisions in the list (the first occurrence of an id decides).
void prune(const std::vector<Announcement>& announcements, Records& records);
bool isEligible(const Announcement& announcement, const SecondsDate& now, bool alreadyCounted, const Records& records);
std::vector<Announcement> eligible(const std::vector<Announcement>& announcements, const Records& records, const SecondsDate& now,
                                   const AnnouncementRevisions& countedThisVisit);

} // namespace AnnouncementCadence

} // namespace halvo
