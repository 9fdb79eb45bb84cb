#include "features/analytics/analytics_texts.h"

#include "design/a11y_join.h"
#include "design/date_texts.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

namespace halvo::AnalyticsView {

using AnalyticsModel::TimeUnit;
using AnalyticsModel::TrafficUnit;

namespace {

// The current locale without digit grouping, read afresh so a change of locale shows at once.
QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString trimmed(double value, int maxFractionDigits)
{
    const QLocale locale = numberLocale();
    if (!std::isfinite(value))
        return locale.toString(value);
    QString text = locale.toString(value, 'f', maxFractionDigits);
    const QString point = locale.decimalPoint();
    if (maxFractionDigits > 0 && text.contains(point)) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero))
            text.chop(zero.size());
        if (text.endsWith(point))
            text.chop(point.size());
    }
    // A negative value that rounds to zero reads as zero.
    if (text == locale.negativeSign() + locale.zeroDigit())
        text = locale.zeroDigit();
    return text;
}

// v rounded to one decimal below 100, else to a whole number; half away from zero.
double spokenRounding(double v)
{
    return std::abs(v) < 100 ? std::round(v * 10) / 10 : std::round(v);
}

bool isOne(double v)
{
    return v == 1;
}

QString spokenSeconds(double v)
{
    const QString n = trimmed(v, 1);
    //: Spoken protected time in seconds; %1 is the number. Spoken only.
    //% "%1 second"
    return isOne(v) ? qtTrId("analytics.spoken.second.one").arg(n)
                    //: Spoken protected time in seconds; %1 is the number (any but one, fractions included). Spoken only.
                    //% "%1 seconds"
                    : qtTrId("analytics.spoken.second.other").arg(n);
}

QString spokenMinutes(double v)
{
    const QString n = trimmed(v, 1);
    //: Spoken time in minutes; %1 is the number. Spoken only.
    //% "%1 minute"
    return isOne(v) ? qtTrId("analytics.spoken.minute.one").arg(n)
                    //: Spoken time in minutes; %1 is the number (any but one, fractions included). Spoken only.
                    //% "%1 minutes"
                    : qtTrId("analytics.spoken.minute.other").arg(n);
}

QString spokenHours(double v)
{
    const QString n = trimmed(v, 1);
    //: Spoken time in hours; %1 is the number. Spoken only.
    //% "%1 hour"
    return isOne(v) ? qtTrId("analytics.spoken.hour.one").arg(n)
                    //: Spoken time in hours; %1 is the number (any but one, fractions included). Spoken only.
                    //% "%1 hours"
                    : qtTrId("analytics.spoken.hour.other").arg(n);
}

QString spokenDays(double v)
{
    const QString n = trimmed(v, 1);
    //: Spoken time in days; %1 is the number. Spoken only.
    //% "%1 day"
    return isOne(v) ? qtTrId("analytics.spoken.day.one").arg(n)
                    //: Spoken time in days; %1 is the number (any but one). Spoken only.
                    //% "%1 days"
                    : qtTrId("analytics.spoken.day.other").arg(n);
}

QString spokenTraffic(double v, TrafficUnit unit)
{
    const QString n = trimmed(v, 1);
    switch (unit) {
    case TrafficUnit::kilobytes:
        //: Spoken traffic in kilobytes; %1 is the number. Spoken only.
        //% "%1 kilobyte"
        return isOne(v) ? qtTrId("analytics.spoken.kilobyte.one").arg(n)
                        //: Spoken traffic in kilobytes; %1 is the number (any but one, fractions included). Spoken only.
                        //% "%1 kilobytes"
                        : qtTrId("analytics.spoken.kilobyte.other").arg(n);
    case TrafficUnit::megabytes:
        //: Spoken traffic in megabytes; %1 is the number. Spoken only.
        //% "%1 megabyte"
        return isOne(v) ? qtTrId("analytics.spoken.megabyte.one").arg(n)
                        //: Spoken traffic in megabytes; %1 is the number (any but one, fractions included). Spoken only.
                        //% "%1 megabytes"
                        : qtTrId("analytics.spoken.megabyte.other").arg(n);
    case TrafficUnit::gigabytes: break;
    }
    //: Spoken traffic in gigabytes; %1 is the number. Spoken only.
    //% "%1 gigabyte"
    return isOne(v) ? qtTrId("analytics.spoken.gigabyte.one").arg(n)
                    //: Spoken traffic in gigabytes; %1 is the number (any but one, fractions included). Spoken only.
                    //% "%1 gigabytes"
                    : qtTrId("analytics.spoken.gigabyte.other").arg(n);
}

QString shownTraffic(const QString& number, TrafficUnit unit)
{
    switch (unit) {
    case TrafficUnit::kilobytes:
        //: Traffic in kilobytes; %1 is the number, already formatted. Use the language's usual abbreviation.
        //% "%1 KB"
        return qtTrId("analytics.unit.kilobytes").arg(number);
    case TrafficUnit::megabytes:
        //: Traffic in megabytes; %1 is the number, already formatted. Use the language's usual abbreviation.
        //% "%1 MB"
        return qtTrId("analytics.unit.megabytes").arg(number);
    case TrafficUnit::gigabytes: break;
    }
    //: Traffic in gigabytes; %1 is the number, already formatted. Use the language's usual abbreviation.
    //% "%1 GB"
    return qtTrId("analytics.unit.gigabytes").arg(number);
}

std::optional<TrafficUnit> pickedTrafficUnit(const AnalyticsSnapshot& snapshot)
{
    return AnalyticsModel::pickUnits(snapshot.protectedSeconds, snapshot.trafficBytes).traffic;
}

QString joinAnd(const QStringList& parts)
{
    if (parts.isEmpty())
        return {};
    if (parts.size() == 1)
        return parts.first();
    //: Joins the last two parts of a spoken duration ("12 days and 12 hours"). Spoken only.
    //% "%1 and %2"
    return qtTrId("analytics.spoken.and").arg(a11yListJoin(parts.mid(0, parts.size() - 1)), parts.last());
}

} // namespace

QString figureText(double value, bool allowsFraction)
{
    return trimmed(value, allowsFraction ? 1 : 0);
}

QString scaleText(double value)
{
    return trimmed(value, 2);
}

QString countText(std::int64_t value)
{
    return numberLocale().toString(static_cast<qlonglong>(value));
}

QString noData()
{
    //: The value of a figure while nothing has been measured.
    //% "No data"
    return qtTrId("analytics.no_data");
}

UnitTexts timeTexts(std::int64_t s, std::optional<TimeUnit> unit)
{
    const TimeUnit picked = unit.value_or(AnalyticsModel::defaultTimeUnit(s));
    switch (picked) {
    case TimeUnit::seconds:
        //: Protected time in seconds; %1 is the number, already formatted. Use the language's usual abbreviation.
        //% "%1 sec"
        return {qtTrId("analytics.unit.seconds").arg(figureText(static_cast<double>(s), false)),
                spokenSeconds(static_cast<double>(s))};
    case TimeUnit::minutes: {
        const double minutes = static_cast<double>(s / 60);
        //: Protected time in minutes; %1 is the number, already formatted. Use the language's usual abbreviation.
        //% "%1 min"
        return {qtTrId("analytics.unit.minutes").arg(figureText(minutes, false)), spokenMinutes(minutes)};
    }
    case TimeUnit::hours: {
        const double v = static_cast<double>(s) / 3600;
        //: Protected time in hours; %1 is the number, already formatted. Use the language's usual abbreviation.
        //% "%1 h"
        return {qtTrId("analytics.unit.hours").arg(figureText(v, v < 100)), spokenHours(spokenRounding(v))};
    }
    case TimeUnit::days: break;
    }
    const double v = static_cast<double>(s) / 86400;
    //: Protected time in days; %1 is the number, already formatted. Use the language's usual abbreviation.
    //% "%1 d"
    return {qtTrId("analytics.unit.days").arg(figureText(v, v < 100)), spokenDuration(spokenRounding(v) * 86400, false, 2)};
}

UnitTexts trafficTexts(std::int64_t b, std::optional<TrafficUnit> unit)
{
    const TrafficUnit picked = unit.value_or(AnalyticsModel::defaultTrafficUnit(b));
    const double v = static_cast<double>(b) / AnalyticsModel::divisor(picked);
    return {shownTraffic(figureText(v, v < 100), picked), spokenTraffic(spokenRounding(v), picked)};
}

std::optional<UnitTexts> totalTimeTexts(const AnalyticsSnapshot& snapshot)
{
    if (AnalyticsModel::isEmpty(snapshot))
        return std::nullopt;
    return timeTexts(snapshot.protectedSeconds, AnalyticsModel::pickUnits(snapshot.protectedSeconds, snapshot.trafficBytes).time);
}

std::optional<UnitTexts> totalTrafficTexts(const AnalyticsSnapshot& snapshot)
{
    if (!snapshot.trafficBytes)
        return std::nullopt;
    return trafficTexts(*snapshot.trafficBytes, pickedTrafficUnit(snapshot));
}

std::optional<QString> totalTimeText(const AnalyticsSnapshot& snapshot)
{
    const auto texts = totalTimeTexts(snapshot);
    return texts ? std::optional<QString>(texts->shown) : std::nullopt;
}

std::optional<QString> totalTrafficText(const AnalyticsSnapshot& snapshot)
{
    const auto texts = totalTrafficTexts(snapshot);
    return texts ? std::optional<QString>(texts->shown) : std::nullopt;
}

ReadingTexts readingTexts(const AnalyticsModel::Chart::Reading& reading)
{
    const std::optional<std::int64_t> traffic = reading.trafficMeasured ? std::optional<std::int64_t>(reading.bar.trafficBytes)
                                                                        : std::nullopt;
    const AnalyticsModel::Units units = AnalyticsModel::pickUnits(reading.bar.protectedSeconds, traffic);
    ReadingTexts texts{timeTexts(reading.bar.protectedSeconds, units.time), std::nullopt};
    if (units.traffic)
        texts.traffic = trafficTexts(reading.bar.trafficBytes, units.traffic);
    return texts;
}

QString activeDaysText(int days)
{
    //: The line under the 90-day grid; %n is the number of days with protection (0 is possible). Vary by plural.
    //% "You’ve been active for %n days"
    return qtTrId("analytics.active_days", days);
}

int scaleLabelCount(double height, double pitch)
{
    if (!(pitch > 0))
        return 3;
    return static_cast<int>(std::floor(height / (pitch * 1.4))) + 1;
}

QString readingPeriod(const AnalyticsModel::Chart::Reading& reading, bool spoken, const QTimeZone& zone)
{
    const QLocale locale;
    QString text = DateTexts::dayMonth(reading.start, locale, zone, spoken);
    if (reading.width < 86400)
        text += (spoken ? QStringLiteral(", ") : QStringLiteral(" ")) + DateTexts::time(reading.start, locale, zone);
    return text;
}

QString readingAccessibilityValue(const AnalyticsModel::Chart::Reading& reading, const QTimeZone& zone)
{
    const ReadingTexts texts = readingTexts(reading);
    QStringList parts{readingPeriod(reading, true, zone), texts.time.spoken};
    if (texts.traffic)
        parts << texts.traffic->spoken;
    if (reading.bar.red > 0)
        //: Spoken with one read bar; %1 is the count of Kill Switch blocks and failed connections in it.
        //% "Kill Switch blocks and failed connections: %1"
        parts << qtTrId("analytics.reading.a11y_red").arg(countText(reading.bar.red));
    return a11yListJoin(parts);
}

QString spokenDuration(double seconds, bool withMinutes, int maxUnits)
{
    const double total = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const double days = std::floor(total / 86400);
    const double hours = std::floor((total - days * 86400) / 3600);
    const double minutes = std::floor((total - days * 86400 - hours * 3600) / 60);
    QStringList parts;
    if (days > 0)
        parts << spokenDays(days);
    if (hours > 0)
        parts << spokenHours(hours);
    if (withMinutes && minutes > 0)
        parts << spokenMinutes(minutes);
    if (maxUnits > 0 && parts.size() > maxUnits)
        parts = parts.mid(0, maxUnits);
    if (parts.isEmpty())
        parts << (withMinutes ? spokenMinutes(0) : spokenHours(0));
    return joinAnd(parts);
}

QString chartAccessibilityValue(const AnalyticsModel::Chart& chart, const AnalyticsSnapshot& snapshot)
{
    //: Spoken value of the chart; %1 the number of bars, %2 the time each bar covers ("5 minutes"), %3 the count of Kill Switch blocks and failed connections.
    //% "Bars: %1, each %2. Kill Switch blocks and failed connections: %3"
    return qtTrId("analytics.chart.a11y_value")
        .arg(countText(static_cast<std::int64_t>(chart.bars.size())), spokenDuration(chart.barWidth, true, 0),
             countText(AnalyticsModel::addSaturating(snapshot.killSwitchBlocks, snapshot.failed)));
}

QString sessionsAccessibilityValue(const AnalyticsSnapshot& snapshot)
{
    //: A figure's title: the connections that succeeded.
    //% "Succeeded"
    const QString succeeded = qtTrId("analytics.succeeded");
    //: A figure's title: the connections that failed.
    //% "Failed"
    const QString failed = qtTrId("statistics.failed");
    return a11yListJoin({countText(AnalyticsModel::addSaturating(snapshot.succeeded, snapshot.failed)),
                         a11yListJoin({succeeded, countText(snapshot.succeeded)}),
                         a11yListJoin({failed, countText(snapshot.failed)})});
}

QString gridAccessibilityValue(const std::vector<AnalyticsSnapshot::Day>& days)
{
    int active = 0;
    for (const auto& day : days)
        active += day.protectedSeconds > 0 ? 1 : 0;
    //: Spoken value of the 90-day grid; %n is the number of days with protection.
    //% "Days with protection: %n"
    return qtTrId("analytics.grid.a11y_value", active);
}

std::optional<int> stepReading(std::optional<int> current, Step direction, int count)
{
    if (count < 1)
        return std::nullopt;
    switch (direction) {
    case Step::increment: return current ? std::min(*current + 1, count - 1) : 0;
    case Step::decrement: return current ? std::max(*current - 1, 0) : count - 1;
    }
    return current;
}

} // namespace halvo::AnalyticsView
