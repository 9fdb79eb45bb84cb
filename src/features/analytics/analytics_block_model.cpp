/*
 * Turns an analytics snapshot and a few layout inputs into ready-to-draw lists and texts for QML.
 * The input setters drop unchanged values, store new ones and call rebuild(), which derives the
 * chart, bars, lines, axis labels and grid cells in one pass and then emits the signals. Many
 * getters just return those results, and the others work out their text or number from the stored
 * snapshot when asked. The selection has a lighter path: setSelection() refreshes only the
 * reading, and rebuild() refreshes it again because it belongs to the chart just replaced.
 */
#include "features/analytics/analytics_block_model.h"

#include "features/analytics/analytics_texts.h"

#include <cmath>

namespace halvo {

using namespace AnalyticsModel;

namespace {

// Keeps "no value" as nullopt, which is what makes hasTime() and hasTraffic() false and their
// texts fall back to noData().
std::optional<std::pair<QString, QString>> pairOf(const std::optional<AnalyticsView::UnitTexts>& texts)
{
    if (!texts)
        return std::nullopt;
    return std::make_pair(texts->shown, texts->spoken);
}

} // namespace

AnalyticsBlockModel::AnalyticsBlockModel(QObject* parent) : QObject(parent)
{
    // Fills the lists from the empty snapshot, so a view has the illustration to draw before any
    // property is set.
    rebuild();
}

void AnalyticsBlockModel::setSnapshot(const QVariant& value)
{
    // A value of another type is ignored and the current snapshot stays.
    if (value.canConvert<AnalyticsSnapshotValue>())
        setSnapshot(value.value<AnalyticsSnapshotValue>().snapshot);
}

void AnalyticsBlockModel::setSnapshot(const AnalyticsSnapshot& snapshot)
{
    if (snapshot == snapshot_)
        return;
    snapshot_ = snapshot;
    rebuild();
}

void AnalyticsBlockModel::setPlotExtra(double value)
{
    if (value == plotExtra_)
        return;
    plotExtra_ = value;
    rebuild();
}

void AnalyticsBlockModel::setBarSeries(int value)
{
    if (value == barSeries_)
        return;
    barSeries_ = value;
    rebuild();
}

void AnalyticsBlockModel::setTotalsHeight(double value)
{
    // The comparison is against the last accepted height, so small drifts add up: from 42, 42.2 is
    // ignored but 42.3 is taken. Written as a negated "greater than" so that NaN, which fails
    // every comparison, is ignored too.
    if (!(std::abs(value - totalsHeight_) > 0.25))
        return;
    totalsHeight_ = value;
    rebuild();
}

void AnalyticsBlockModel::setLabelPitch(double value)
{
    if (value == labelPitch_)
        return;
    labelPitch_ = value;
    rebuild();
}

void AnalyticsBlockModel::setPlotWidth(double value)
{
    if (value == plotWidth_)
        return;
    plotWidth_ = value;
    rebuild();
}

void AnalyticsBlockModel::setDisplayScale(double value)
{
    if (value == displayScale_)
        return;
    displayScale_ = value;
    rebuild();
}

void AnalyticsBlockModel::setSelection(int index)
{
    // Every negative index becomes −1, and so does any index while the block is empty, since the
    // placeholder bars have nothing to read.
    const int next = index < 0 || isEmpty_ ? -1 : index;
    if (next == selection_)
        return;
    selection_ = next;
    // Must come before the signal, because listeners read hasReading, reading and chartSpoken in
    // response to it.
    updateReading();
    emit selectionChanged();
}

double AnalyticsBlockModel::plotHeight() const
{
    return AnalyticsPlot::plotHeight(plotExtra_);
}

double AnalyticsBlockModel::fullHeight() const
{
    return AnalyticsPlot::fullHeight(totalsHeight_, plotHeight());
}

int AnalyticsBlockModel::slotCount() const
{
    // A short chart still gets minSlots slots, so a few bars keep a normal width instead of
    // stretching over the plot.
    return isEmpty_ ? maxBars : std::max(static_cast<int>(chart_.bars.size()), minSlots);
}

// Recomputes everything drawn, in dependency order: isEmpty_ and chart_ come first because
// slotCount() reads both, and row_ must be set before the bars take their x from it. Signals go
// out last, when all the fields agree with each other.
void AnalyticsBlockModel::rebuild()
{
    const bool wasEmpty = isEmpty_;
    isEmpty_ = AnalyticsModel::isEmpty(snapshot_);
    time_ = pairOf(AnalyticsView::totalTimeTexts(snapshot_));
    traffic_ = pairOf(AnalyticsView::totalTrafficTexts(snapshot_));
    const double plot = plotHeight();
    const double full = fullHeight();
    // The tick limits come from the height and the label pitch, and makeChart() needs them to
    // choose the scale, so both heights are worked out before the chart.
    const AnalyticsPlot::Ticks ticks = AnalyticsPlot::axisTicks(full, labelPitch_);
    chart_ = makeChart(snapshot_, ticks.maxTicks, ticks.minTicks, full / plot);

    std::vector<double> heights;
    std::vector<double> red;
    if (isEmpty_) {
        // Placeholder heights are scaled by plot / 156: they are used as they stand at a plot
        // height of 156 and doubled at 312. The red heights aren't scaled, here or in the branch
        // below.
        for (double h : AnalyticsPlot::placeholderBarHeights())
            heights.push_back(h * plot / 156);
        red = AnalyticsPlot::placeholderRedHeights();
    } else {
        heights = barHeights(chart_.barValues(barSeries_ == 1 ? ChartBars::time : ChartBars::traffic), 91 * plot / 156, 2);
        red = chart_.redHeights(33, 2);
    }
    row_ = AnalyticsPlot::snappedBarRow(plotWidth_, displayScale_, slotCount(), static_cast<int>(heights.size()));
    // Both rows take x from the same row_, so a red bar lines up with the bar of the same index.
    const auto rowOf = [&](const std::vector<double>& list) {
        QVariantList out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            QVariantMap bar;
            bar.insert(QStringLiteral("x"), row_.x(static_cast<int>(i)));
            bar.insert(QStringLiteral("height"), AnalyticsPlot::snap(list[i], displayScale_));
            out.append(bar);
        }
        return out;
    };
    bars_ = rowOf(heights);
    redBars_ = rowOf(red);

    if (isEmpty_) {
        timeSamples_ = toVariantList(illustrationTimeSamples());
        trafficSamples_ = toVariantList(illustrationTrafficSamples());
        hasTrafficLine_ = true;
        trafficLeads_ = illustrationLeader() == Line::traffic;
    } else {
        timeSamples_ = toVariantList(chart_.timeSamples);
        // Without traffic samples the list is empty and hasTrafficLine_ is false, so a view can
        // tell a missing line from one with data.
        trafficSamples_ = toVariantList(chart_.trafficSamples.value_or(std::vector<double>{}));
        hasTrafficLine_ = chart_.trafficSamples.has_value();
        trafficLeads_ = chart_.leader == Line::traffic;
    }

    // The empty block has no data to scale by, so its axis is built from a fixed 300.
    const Scale scale = isEmpty_ ? niceScale(ticks.maxTicks, ticks.minTicks, 300) : chart_.scale;
    axisLabels_.clear();
    for (double v : scale.values) {
        QVariantMap label;
        label.insert(QStringLiteral("text"), AnalyticsView::scaleText(v));
        // Offsets grow upwards from 42: with full 200 and top 4, the label for 2 sits at 42 + 100
        // = 142. A top of zero puts the labels at 42 and avoids dividing by it. The next line
        // anchors the top value by its upper edge.
        label.insert(QStringLiteral("offset"), scale.top > 0 ? 42 + full * v / scale.top : 42.0);
        label.insert(QStringLiteral("anchor"), scale.top > 0 && v == scale.top ? 1 : 0);
        axisLabels_.append(label);
    }

    cells_.clear();
    if (isEmpty_) {
        for (const GridCell& cell : AnalyticsPlot::placeholderCells())
            cells_.append(cell.isInactive ? 1.0 : cell.level);
    } else {
        for (const GridCell& cell : gridDays(snapshot_.days))
            cells_.append(cell.isInactive ? -1.0 : cellOpacity(cell.level));
    }

    // An index past the end of the new chart would point at no bar, so the selection is dropped.
    // An index still in range is kept, even if that bar now holds other figures.
    if (isEmpty_ || selection_ >= static_cast<int>(chart_.bars.size()))
        selection_ = -1;
    updateReading();
    // The old drawing goes before it could start animating towards the new values.
    if (isEmpty_ != wasEmpty)
        emit isEmptyChanged();
    emit changed();
    // Sent even if the index is the same: chartSpoken and reading notify through this signal
    // alone, yet they depend on the chart and the plot width as well.
    emit selectionChanged();
}

void AnalyticsBlockModel::updateReading()
{
    reading_ = selection_ < 0 ? std::nullopt : chart_.reading(selection_);
}

QString AnalyticsBlockModel::timeText() const
{
    return time_ ? time_->first : AnalyticsView::noData();
}

QString AnalyticsBlockModel::timeSpoken() const
{
    return time_ ? time_->second : AnalyticsView::noData();
}

QString AnalyticsBlockModel::trafficText() const
{
    return traffic_ ? traffic_->first : AnalyticsView::noData();
}

QString AnalyticsBlockModel::trafficSpoken() const
{
    return traffic_ ? traffic_->second : AnalyticsView::noData();
}

QString AnalyticsBlockModel::sessionsText() const
{
    return isEmpty_ ? AnalyticsView::noData() : AnalyticsView::countText(addSaturating(snapshot_.succeeded, snapshot_.failed));
}

QString AnalyticsBlockModel::sessionsSpoken() const
{
    return isEmpty_ ? AnalyticsView::noData() : AnalyticsView::sessionsAccessibilityValue(snapshot_);
}

QString AnalyticsBlockModel::succeededText() const
{
    return AnalyticsView::countText(snapshot_.succeeded);
}

QString AnalyticsBlockModel::failedText() const
{
    return AnalyticsView::countText(snapshot_.failed);
}

double AnalyticsBlockModel::succeededShare() const
{
    // The halvo:: prefix is required, as the member of the same name hides the free function.
    return halvo::succeededShare(snapshot_);
}

int AnalyticsBlockModel::activeDays() const
{
    return activeDayCount(snapshot_.days);
}

QString AnalyticsBlockModel::activeDaysText() const
{
    return AnalyticsView::activeDaysText(activeDays());
}

QString AnalyticsBlockModel::gridSpoken() const
{
    return isEmpty_ ? AnalyticsView::noData() : AnalyticsView::gridAccessibilityValue(snapshot_.days);
}

QString AnalyticsBlockModel::chartSpoken() const
{
    // The order matters: an empty block says it has no data, a held bar speaks its own reading,
    // and otherwise the whole chart is summed up.
    if (isEmpty_)
        return AnalyticsView::noData();
    if (reading_)
        return AnalyticsView::readingAccessibilityValue(*reading_);
    return AnalyticsView::chartAccessibilityValue(chart_, snapshot_);
}

QVariantMap AnalyticsBlockModel::reading() const
{
    QVariantMap map;
    // The map is empty when no bar is held. Otherwise its keys are all present, and a missing
    // traffic or red figure is an empty string.
    if (!reading_)
        return map;
    const AnalyticsView::ReadingTexts texts = AnalyticsView::readingTexts(*reading_);
    map.insert(QStringLiteral("period"), AnalyticsView::readingPeriod(*reading_, false));
    map.insert(QStringLiteral("time"), texts.time.shown);
    map.insert(QStringLiteral("traffic"), texts.traffic ? texts.traffic->shown : QString());
    map.insert(QStringLiteral("red"), reading_->bar.red >= 1 ? qtTrId("analytics.chart.kill_switch_band") + QLatin1Char(' ')
                                                                   + AnalyticsView::countText(reading_->bar.red)
                                                             : QString());
    const int n = static_cast<int>(chart_.bars.size());
    const AnalyticsPlot::BarRow row = AnalyticsPlot::snappedBarRow(plotWidth_, displayScale_, std::max(minSlots, n), n);
    // Bars are aligned to the right, so the empty slots before them are added to the index. With 5
    // bars in 12 slots, bar 0 stands in slot 7; for width 8, lead 2 and pitch 10 its centre is 4 +
    // 2 + 70 = 76.
    const double centre = row.width / 2 + row.lead + row.pitch * (selection_ + std::max(minSlots - n, 0));
    map.insert(QStringLiteral("centre"), centre);
    map.insert(QStringLiteral("ruleX"), AnalyticsPlot::snap(centre, displayScale_) - 0.5);
    return map;
}

int AnalyticsBlockModel::barAt(double x) const
{
    // The −1 for a miss can go straight to setSelection(), which takes it as no selection.
    return chart_.barIndex(x, plotWidth_).value_or(-1);
}

void AnalyticsBlockModel::step(bool increment)
{
    if (isEmpty_)
        return;
    // Having no selection is passed as nullopt, not −1, so stepReading() picks the starting bar.
    // The result goes through setSelection(), so a step that lands on the same bar emits nothing.
    const auto next = AnalyticsView::stepReading(selection_ < 0 ? std::nullopt : std::optional<int>(selection_),
                                                 increment ? AnalyticsView::Step::increment : AnalyticsView::Step::decrement,
                                                 static_cast<int>(chart_.bars.size()));
    setSelection(next.value_or(-1));
}

double AnalyticsBlockModel::cardX(double centre, double cardWidth) const
{
    return AnalyticsPlot::readingCardX(centre, cardWidth, plotWidth_);
}

QVariant AnalyticsBlockModel::barMotion(int index, bool grown, bool leaving, bool reduceMotion) const
{
    const auto m = AnalyticsPlot::barMotion(index, static_cast<int>(bars_.size()), isEmpty_, grown, leaving, reduceMotion);
    // Times are multiplied by 1000 and rounded to whole milliseconds, so 0.25 becomes 250.
    return QVariantMap{{QStringLiteral("animated"), m.animated},
                       {QStringLiteral("spring"), m.spring},
                       {QStringLiteral("delay"), std::round(m.delay * 1000)},
                       {QStringLiteral("duration"), std::round(m.duration * 1000)}};
}

QVariant AnalyticsBlockModel::lineReveal(bool grown, bool leaving, bool reduceMotion) const
{
    const auto m = AnalyticsPlot::lineRevealMotion(grown, leaving, reduceMotion);
    return QVariantMap{{QStringLiteral("animated"), m.animated},
                       {QStringLiteral("delay"), std::round(m.delay * 1000)},
                       {QStringLiteral("duration"), std::round(m.duration * 1000)}};
}

} // namespace halvo
