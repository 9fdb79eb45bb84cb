#include "design/date_texts.h"

#include <QList>

#include <algorithm>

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

// One field of a date pattern ('d', 'M' or 'y', repeated) or the text between fields.
struct PatternPart {
    QString text;
    QChar field; // null for text
};

QList<PatternPart> patternParts(const QString& pattern)
{
    QList<PatternPart> parts;
    const auto addText = [&parts](const QString& text) {
        if (!parts.isEmpty() && parts.last().field.isNull())
            parts.last().text += text;
        else
            parts.append({text, QChar()});
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        qsizetype end = i + 1;
        if (c == u'\'') {
            // Quoted text, where '' stands for one quote.
            while (end < pattern.size()) {
                if (pattern.at(end) != u'\'')
                    ++end;
                else if (end + 1 < pattern.size() && pattern.at(end + 1) == u'\'')
                    end += 2;
                else {
                    ++end;
                    break;
                }
            }
            addText(pattern.mid(i, end - i));
        } else if (c == u'd' || c == u'M' || c == u'y') {
            while (end < pattern.size() && pattern.at(end) == c)
                ++end;
            parts.append({pattern.mid(i, end - i), c});
        } else {
            addText(QString(c));
        }
        i = end;
    }
    return parts;
}

bool isSeparator(const PatternPart& part)
{
    return part.field.isNull() && std::none_of(part.text.begin(), part.text.end(), [](QChar c) { return c.isLetter(); });
}

// The locale's long date without its weekday: the order of the fields and the text between them.
QString dayMonthYearPattern(const QLocale& locale)
{
    QList<PatternPart> parts = patternParts(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].field != u'd' || parts[i].text.size() < 3)
            continue;
        // The weekday goes with the punctuation that joins it to the rest, never with a word.
        if (i + 1 < parts.size() && isSeparator(parts[i + 1]))
            parts.remove(i + 1);
        else if (i > 0 && isSeparator(parts[i - 1]))
            parts.remove(--i);
        parts.remove(i--);
    }
    QString pattern;
    for (const PatternPart& part : parts) {
        if (part.field == u'd')
            pattern += QStringLiteral("dd");
        else if (part.field == u'M')
            pattern += part.text.size() >= 3 ? QStringLiteral("MMM") : part.text;
        else if (part.field == u'y')
            pattern += QStringLiteral("yyyy");
        else
            pattern += part.text;
    }
    return pattern.trimmed();
}

} // namespace

QString dayMonthYear(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, dayMonthYearPattern(locale));
}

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
