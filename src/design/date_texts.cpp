#include "design/date_texts.h"

namespace halvo::DateTexts {

QString time(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone)
{
    return locale.toString(moment.toTimeZone(zone).time(), QLocale::ShortFormat);
}

QString monthDayTime(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone)
{
    const QDateTime local = moment.toTimeZone(zone);
    // Qt has no format skeletons: the order of day and month, and the full stop after a day, come
    // from the locale's own short date.
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = shortDate.indexOf(u'd');
    const qsizetype month = shortDate.indexOf(u'M');
    QString pattern;
    if (day >= 0 && month >= 0 && day < month) {
        pattern = shortDate.contains(QStringLiteral("d.")) ? QStringLiteral("d. MMM") : QStringLiteral("d MMM");
    } else {
        pattern = QStringLiteral("MMM d");
    }
    return locale.toString(local.date(), pattern) + QStringLiteral(", ") + time(moment, locale, zone);
}

bool sameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone)
{
    return a.toTimeZone(zone).date() == b.toTimeZone(zone).date();
}

} // namespace halvo::DateTexts
