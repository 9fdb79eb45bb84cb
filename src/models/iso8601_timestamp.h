#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace halvo {

namespace ISO8601Timestamp {

// An internet date-time ("2024-05-01T12:30:00.250Z", "2024-05-01T12:30:00+02:00"), with or without
// a fraction of a second. Anything else (a date alone, a space for the "T", no zone) gives nothing.
std::optional<QDateTime> parse(QStringView text);

} // namespace ISO8601Timestamp

} // namespace halvo
