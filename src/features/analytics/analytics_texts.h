#pragma once

#include "features/analytics/analytics_model.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace halvo {

// Everything the analytics views say, on screen and to screen readers. Numbers follow the
// current locale (read at each call) and never group digits.
namespace AnalyticsView {

struct UnitTexts {
    QString shown;
    QString spoken;
    friend bool operator==(const UnitTexts&, const UnitTexts&) = default;
};

struct ReadingTexts {
    UnitTexts time;
    std::optional<UnitTexts> traffic;
    friend bool operator==(const ReadingTexts&, const ReadingTexts&) = default;
};

enum class Step { increment, decrement };

QString figureText(double value, bool allowsFraction);
QString scaleText(double value);
QString countText(std::int64_t value);

UnitTexts timeTexts(std::int64_t seconds, std::optional<AnalyticsModel::TimeUnit> unit = std::nullopt);
UnitTexts trafficTexts(std::int64_t bytes, std::optional<AnalyticsModel::TrafficUnit> unit = std::nullopt);
std::optional<QString> totalTimeText(const AnalyticsSnapshot& snapshot);
std::optional<QString> totalTrafficText(const AnalyticsSnapshot& snapshot);
std::optional<UnitTexts> totalTimeTexts(const AnalyticsSnapshot& snapshot);
std::optional<UnitTexts> totalTrafficTexts(const AnalyticsSnapshot& snapshot);
ReadingTexts readingTexts(const AnalyticsModel::Chart::Reading& reading);
QString activeDaysText(int days);
int scaleLabelCount(double height, double pitch);
QString noData();

// The period of a read bar: day and month, with hour and minute below a day's width.
QString readingPeriod(const AnalyticsModel::Chart::Reading& reading, bool spoken,
                      const QTimeZone& zone = QTimeZone::systemTimeZone());
QString readingAccessibilityValue(const AnalyticsModel::Chart::Reading& reading,
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());
QString chartAccessibilityValue(const AnalyticsModel::Chart& chart, const AnalyticsSnapshot& snapshot);
QString sessionsAccessibilityValue(const AnalyticsSnapshot& snapshot);
QString gridAccessibilityValue(const std::vector<AnalyticsSnapshot::Day>& days);
// Days, hours and minutes written out, units of value 0 left out, at most `maxUnits` of them.
QString spokenDuration(double seconds, bool withMinutes, int maxUnits);

std::optional<int> stepReading(std::optional<int> current, Step direction, int count);

} // namespace AnalyticsView

} // namespace halvo
