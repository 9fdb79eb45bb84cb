#include "design/date_texts.h"

namespace halvo::DateTexts {

QString time(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone)
{
    return locale.toString(moment.toTimeZone(zone).time(), QLocale::ShortFormat);
}

namespace {

// Qt has no format skeletons: the order of day and month, and the full stop after a day, come
// from the locale's own short date.
QString dayMonthPattern(const QLocale& locale, const QString& month)
{
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = shortDate.indexOf(u'd');
    const qsizetype monthAt = shortDate.indexOf(u'M');
    if (day >= 0 && monthAt >= 0 && day < monthAt)
        return (shortDate.contains(QStringLiteral("d.")) ? QStringLiteral("d. ") : QStringLiteral("d ")) + month;
    return month + QStringLiteral(" d");
}

} // namespace

QString monthDayTime(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone)
{
    return dayMonth(moment, locale, zone, false) + QStringLiteral(", ") + time(moment, locale, zone);
}

QString dayMonth(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone, bool fullMonth)
{
    const QString pattern = dayMonthPattern(locale, fullMonth ? QStringLiteral("MMMM") : QStringLiteral("MMM"));
    return locale.toString(moment.toTimeZone(zone).date(), pattern);
}

bool sameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone)
{
    return a.toTimeZone(zone).date() == b.toTimeZone(zone).date();
}

} // namespace halvo::DateTexts
