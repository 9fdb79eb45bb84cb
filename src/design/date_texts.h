#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace halvo {

// Moments as short texts in a given locale and time zone, arranged as the locale arranges them.
namespace DateTexts {

// Hours and minutes in the locale's short time style ("2:00 PM", "14:00").
QString time(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone);
// Abbreviated month, day, hours and minutes; no year, weekday, seconds or zone ("Dec 16, 2:00 PM",
// "16. Dez., 14:00").
QString monthDayTime(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone);
// Day and month, in the locale's order: abbreviated ("16 Dec", "16. Dez.") or in full ("16 December").
QString dayMonth(const QDateTime& moment, const QLocale& locale, const QTimeZone& zone, bool fullMonth);
// A date alone with a two-digit day, the abbreviated month and the full year, in the locale's
// order and with its separators ("01 May 2024", "May 01, 2024", "01. Mai 2024"); a locale that
// writes the month as a number in its long date keeps the number ("2024年5月01日").
QString dayMonthYear(const QDate& date, const QLocale& locale);
// Both moments fall on the same calendar day in `zone`.
bool sameDay(const QDateTime& a, const QDateTime& b, const QTimeZone& zone);

} // namespace DateTexts

} // namespace halvo
