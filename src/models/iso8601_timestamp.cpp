/*
 * Parses a date-time in stages: the pattern fixes the shape, QDate and QTime reject impossible
 * values such as month 13, and the offset is then applied to give UTC.
 */
#include "models/iso8601_timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace halvo::ISO8601Timestamp {

std::optional<QDateTime> parse(QStringView text)
{
    // Written by hand: Qt's own ISO reader also takes a date alone or a missing zone.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:(Z)|([+-])(\\d{2}):(\\d{2}))\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int msec = 0;
    if (match.hasCaptured(7)) {
        // Padded, then cut to three digits: ".5" gives 500, ".25" gives 250, and ".1239" gives 123
        // because further digits are dropped, not rounded.
        const QString fraction = (match.captured(7) + QStringLiteral("00")).left(3);
        msec = fraction.toInt();
    }
    const QTime time(number(4), number(5), number(6), msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+02:00" gives 7200 and "-05:30" gives -19800, so 12:30 at +02:00 comes out as 10:30
        // UTC.
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.capturedView(9) == u"-")
            offsetSeconds = -offsetSeconds;
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

} // namespace halvo::ISO8601Timestamp
