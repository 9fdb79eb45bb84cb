#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace halvo {

// The "Announcements" table: texts the service names by content key. Its own translator, asked
// directly, so that a missing key is told apart and no service key can reach one of the
// application's own texts.
struct AnnouncementCatalog {
    // The text of `key`; none when the table has no entry.
    std::function<std::optional<QString>(const QString& key)> text;

    // The embedded table for the user's language (English when there is none).
    static AnnouncementCatalog liveValue();
    static AnnouncementCatalog placeholder();
    static AnnouncementCatalog fromMap(QMap<QString, QString> texts);
};

} // namespace halvo
