/*
 * Prepares the data of two compact cards, one for the traffic chart and one for the session
 * counts, and holds small helpers that the larger analytics block uses too. Each card takes a
 * snapshot, ignores one equal to what it already shows, rebuilds its lists and emits changed().
 * The texts aren't stored but formatted from the snapshot on each call. Unlike the block, the
 * chart card works with fixed heights and tick limits, so a new snapshot is the one thing that
 * rebuilds it.
 */
#include "features/analytics/analytics_card_models.h"

#include "design/a11y_join.h"
#include "features/analytics/analytics_model.h"
#include "features/analytics/analytics_texts.h"

namespace halvo {

namespace {

// Heights in at least 12 slots, the bars at the right.
QVariantList slotted(const std::vector<double>& heights, std::size_t barCount)
{
    const std::size_t slotCount = std::max<std::size_t>(barCount, AnalyticsModel::minSlots);
    // Padding goes by the number of heights, so an empty list still gives a full row of zeros, and
    // 5 heights in 12 slots get 7 zeros in front. The comparison keeps the unsigned subtraction
    // from wrapping round.
    const std::size_t pad = slotCount > heights.size() ? slotCount - heights.size() : 0;
    std::vector<double> out(pad, 0.0);
    out.insert(out.end(), heights.begin(), heights.end());
    return toVariantList(out);
}

// The two marked comments inside are read by Qt's translation tools and have to stay directly
// above the qtTrId() call.
QString trafficTitle()
{
    //: A figure's title: the total traffic through the tunnel.
    //% "Traffic"
    return qtTrId("analytics.traffic");
}

} // namespace

MacChartCardModel::MacChartCardModel(QObject* parent) : QObject(parent)
{
    rebuild();
}

void MacChartCardModel::setSnapshot(const QVariant& value)
{
    if (value.canConvert<AnalyticsSnapshotValue>())
        setSnapshot(value.value<AnalyticsSnapshotValue>().snapshot);
}

void MacChartCardModel::setSnapshot(const AnalyticsSnapshot& snapshot)
{
    if (snapshot == snapshot_)
        return;
    snapshot_ = snapshot;
    rebuild();
    // Emitted here and not in rebuild(), which the constructor calls as well.
    emit changed();
}

void MacChartCardModel::rebuild()
{
    using namespace AnalyticsModel;
    const Chart chart = makeChart(snapshot_, 6, 5, axisSpan / barArea);
    barHeights_ = slotted(AnalyticsModel::barHeights(chart.barValues(ChartBars::traffic), 91, 2), chart.bars.size());
    redHeights_ = slotted(chart.redHeights(33, 2), chart.bars.size());
    timeSamples_ = toVariantList(chart.timeSamples);
    trafficSamples_ = toVariantList(chart.trafficSamples.value_or(std::vector<double>{}));
    hasTrafficLine_ = chart.trafficSamples.has_value();
    trafficLeads_ = chart.leader == Line::traffic;
    axisLabels_.clear();
    const double top = chart.scale.top;
    for (double v : chart.scale.values) {
        QVariantMap label;
        label.insert(QStringLiteral("text"), AnalyticsView::scaleText(v));
        // Measured downwards from the top of the axis: the top value gives 0, half of it gives
        // half of axisSpan, and zero gives axisSpan. A top of zero puts the labels at the bottom
        // instead of dividing by it.
        label.insert(QStringLiteral("centre"), top > 0 ? (1 - v / top) * axisSpan : axisSpan);
        label.insert(QStringLiteral("hangs"), top > 0 && v >= top);
        axisLabels_.append(label);
    }
}

std::optional<QString> MacChartCardModel::protectedTime() const
{
    return AnalyticsView::totalTimeText(snapshot_);
}

std::optional<QString> MacChartCardModel::traffic() const
{
    return AnalyticsView::totalTrafficText(snapshot_);
}

QString MacChartCardModel::protectedTimeText() const
{
    return protectedTime().value_or(AnalyticsView::noData());
}

QString MacChartCardModel::trafficText() const
{
    return traffic().value_or(AnalyticsView::noData());
}

QString MacChartCardModel::accessibleValue() const
{
    return a11yListJoin({protectedTimeText(), trafficTitle(), trafficText()});
}

QVariantList toVariantList(const std::vector<double>& values)
{
    QVariantList list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (double v : values)
        list.append(v);
    return list;
}

// Counts below 1 are taken as 0, so a negative one can't push the share outside 0 to 1. 30
// succeeded and 10 failed give 0.75, and no sessions give 0 rather than a division by zero.
double succeededShare(const AnalyticsSnapshot& snapshot)
{
    const double s = snapshot.succeeded >= 1 ? static_cast<double>(snapshot.succeeded) : 0;
    const double f = snapshot.failed >= 1 ? static_cast<double>(snapshot.failed) : 0;
    return s + f > 0 ? s / (s + f) : 0;
}

double cellOpacity(double level)
{
    // Maps level 0.2 to opacity 0.4 and level 1 to 1 in a straight line, so 0.6 gives 0.7. Callers
    // handle inactive cells before this, with a value of their own.
    return 0.4 + (level - 0.2) * 0.6 / 0.8;
}

MacSessionsCardModel::MacSessionsCardModel(QObject* parent) : QObject(parent)
{
    setSnapshot(AnalyticsSnapshot::empty());
}

void MacSessionsCardModel::setSnapshot(const QVariant& value)
{
    if (value.canConvert<AnalyticsSnapshotValue>())
        setSnapshot(value.value<AnalyticsSnapshotValue>().snapshot);
}

void MacSessionsCardModel::setSnapshot(const AnalyticsSnapshot& snapshot)
{
    // The second test lets the constructor's call through: the snapshot may already equal the
    // empty one while the cells haven't been built yet.
    if (snapshot == snapshot_ && !cellOpacities_.isEmpty())
        return;
    snapshot_ = snapshot;
    cellOpacities_.clear();
    for (const auto& cell : AnalyticsModel::gridDays(snapshot_.days))
        cellOpacities_.append(cell.isInactive ? -1.0 : cellOpacity(cell.level));
    activeDays_ = AnalyticsModel::activeDayCount(snapshot_.days);
    emit changed();
}

QString MacSessionsCardModel::sessionsText() const
{
    // An empty snapshot is still shown as a count here, whereas AnalyticsBlockModel shows its
    // no-data text.
    return AnalyticsView::countText(AnalyticsModel::addSaturating(snapshot_.succeeded, snapshot_.failed));
}

QString MacSessionsCardModel::succeededText() const
{
    return AnalyticsView::countText(snapshot_.succeeded);
}

QString MacSessionsCardModel::failedText() const
{
    return AnalyticsView::countText(snapshot_.failed);
}

double MacSessionsCardModel::succeededShare() const
{
    return halvo::succeededShare(snapshot_);
}

QString MacSessionsCardModel::activeDaysText() const
{
    return AnalyticsView::activeDaysText(activeDays_);
}

QString MacSessionsCardModel::ratioAccessibleName() const
{
    // Names the figures in the same order as ratioAccessibleValue() lists them, succeeded before
    // failed; change both together or the spoken numbers get the wrong names.
    return a11yListJoin({qtTrId("analytics.succeeded"), qtTrId("statistics.failed")});
}

QString MacSessionsCardModel::ratioAccessibleValue() const
{
    return a11yListJoin({succeededText(), failedText()});
}

} // namespace halvo
