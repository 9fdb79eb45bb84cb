#pragma once

#include "features/analytics/analytics_card_models.h"
#include "features/analytics/analytics_model.h"
#include "features/analytics/analytics_plot.h"

#include <QObject>
#include <QVariant>
#include <QtQmlIntegration>

namespace halvo {

// What the analytics block draws: its totals, the snapped bar rows, the lines (the grey
// illustration while nothing is measured), the axis, the sessions, the 90-day grid and the reading
// of a held bar. Rebuilt when the snapshot or a layout input changes, never per frame.
class AnalyticsBlockModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant snapshot READ snapshot WRITE setSnapshot NOTIFY changed)
    Q_PROPERTY(double plotExtra MEMBER plotExtra_ WRITE setPlotExtra NOTIFY changed)
    // 0 traffic, 1 protected time.
    Q_PROPERTY(int barSeries MEMBER barSeries_ WRITE setBarSeries NOTIFY changed)
    Q_PROPERTY(double totalsHeight MEMBER totalsHeight_ WRITE setTotalsHeight NOTIFY changed)
    Q_PROPERTY(double labelPitch MEMBER labelPitch_ WRITE setLabelPitch NOTIFY changed)
    Q_PROPERTY(double plotWidth MEMBER plotWidth_ WRITE setPlotWidth NOTIFY changed)
    Q_PROPERTY(double displayScale MEMBER displayScale_ WRITE setDisplayScale NOTIFY changed)
    // The bar being read, −1 for none.
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)

    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    // The plot's identity: a new value only when the snapshot turns empty or non-empty, so a
    // view keyed on it builds its drawing afresh rather than animating across the change.
    Q_PROPERTY(QVariantList plotIdentity READ plotIdentity NOTIFY isEmptyChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString timeSpoken READ timeSpoken NOTIFY changed)
    Q_PROPERTY(bool hasTime READ hasTime NOTIFY changed)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
    Q_PROPERTY(QString trafficSpoken READ trafficSpoken NOTIFY changed)
    Q_PROPERTY(bool hasTraffic READ hasTraffic NOTIFY changed)
    Q_PROPERTY(double plotHeight READ plotHeight NOTIFY changed)
    Q_PROPERTY(double fullHeight READ fullHeight NOTIFY changed)
    Q_PROPERTY(int slotCount READ slotCount NOTIFY changed)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY changed)
    Q_PROPERTY(QVariantList redBars READ redBars NOTIFY changed)
    Q_PROPERTY(double barWidth READ barWidth NOTIFY changed)
    Q_PROPERTY(QVariantList timeSamples READ timeSamples NOTIFY changed)
    Q_PROPERTY(QVariantList trafficSamples READ trafficSamples NOTIFY changed)
    Q_PROPERTY(bool hasTrafficLine READ hasTrafficLine NOTIFY changed)
    Q_PROPERTY(bool trafficLeads READ trafficLeads NOTIFY changed)
    Q_PROPERTY(QVariantList axisLabels READ axisLabels NOTIFY changed)
    Q_PROPERTY(QString sessionsText READ sessionsText NOTIFY changed)
    Q_PROPERTY(QString sessionsSpoken READ sessionsSpoken NOTIFY changed)
    Q_PROPERTY(QString succeededText READ succeededText NOTIFY changed)
    Q_PROPERTY(QString failedText READ failedText NOTIFY changed)
    Q_PROPERTY(double succeededShare READ succeededShare NOTIFY changed)
    Q_PROPERTY(bool hasSucceeded READ hasSucceeded NOTIFY changed)
    Q_PROPERTY(bool hasFailed READ hasFailed NOTIFY changed)
    Q_PROPERTY(QVariantList cells READ cells NOTIFY changed)
    Q_PROPERTY(int activeDays READ activeDays NOTIFY changed)
    Q_PROPERTY(QString activeDaysText READ activeDaysText NOTIFY changed)
    Q_PROPERTY(QString gridSpoken READ gridSpoken NOTIFY changed)
    Q_PROPERTY(QString chartSpoken READ chartSpoken NOTIFY selectionChanged)
    Q_PROPERTY(bool hasReading READ hasReading NOTIFY selectionChanged)
    Q_PROPERTY(QVariant reading READ readingValue NOTIFY selectionChanged)

public:
    explicit AnalyticsBlockModel(QObject* parent = nullptr);

    QVariant snapshot() const { return QVariant::fromValue(AnalyticsSnapshotValue{snapshot_}); }
    void setSnapshot(const QVariant& value);
    void setSnapshot(const AnalyticsSnapshot& snapshot);
    void setPlotExtra(double value);
    void setBarSeries(int value);
    // Measured heights that move by 0.25 or less are ignored, so the chart does not re-lay out on jitter.
    void setTotalsHeight(double value);
    void setLabelPitch(double value);
    void setPlotWidth(double value);
    void setDisplayScale(double value);
    int selection() const { return selection_; }
    void setSelection(int index);

    bool isEmpty() const { return isEmpty_; }
    QVariantList plotIdentity() const { return {isEmpty_}; }
    QString timeText() const;
    QString timeSpoken() const;
    bool hasTime() const { return time_.has_value(); }
    QString trafficText() const;
    QString trafficSpoken() const;
    bool hasTraffic() const { return traffic_.has_value(); }
    double plotHeight() const;
    double fullHeight() const;
    int slotCount() const;
    // Each bar: x, height (both snapped to device pixels).
    QVariantList bars() const { return bars_; }
    QVariantList redBars() const { return redBars_; }
    double barWidth() const { return row_.width; }
    QVariantList timeSamples() const { return timeSamples_; }
    QVariantList trafficSamples() const { return trafficSamples_; }
    bool hasTrafficLine() const { return hasTrafficLine_; }
    bool trafficLeads() const { return trafficLeads_; }
    // Each label: text, offset (of its anchor above the section's bottom) and anchor (0 centre,
    // 1 its top edge, 2 its bottom edge).
    QVariantList axisLabels() const { return axisLabels_; }
    QString sessionsText() const;
    QString sessionsSpoken() const;
    QString succeededText() const;
    QString failedText() const;
    double succeededShare() const;
    bool hasSucceeded() const { return snapshot_.succeeded >= 1; }
    bool hasFailed() const { return snapshot_.failed >= 1; }
    // Each cell: an opacity of the accent, or −1 for an inactive day (the empty block: the grey's).
    QVariantList cells() const { return cells_; }
    int activeDays() const;
    QString activeDaysText() const;
    QString gridSpoken() const;
    QString chartSpoken() const;
    bool hasReading() const { return reading_.has_value(); }
    // period, time, traffic ("" without), red ("" without), centre (the rule's x).
    QVariantMap reading() const;
    QVariant readingValue() const { return reading(); }

    // The bar under x of the plot, −1 for none.
    Q_INVOKABLE int barAt(double x) const;
    // The adjustable action: the next or previous bar, clamped.
    Q_INVOKABLE void step(bool increment);
    // Where the reading card goes for a rule at `centre`.
    Q_INVOKABLE double cardX(double centre, double cardWidth) const;
    // The growth animation of bar `index`: animated, spring, delay (ms), duration (ms).
    Q_INVOKABLE QVariant barMotion(int index, bool grown, bool leaving, bool reduceMotion) const;
    Q_INVOKABLE QVariant lineReveal(bool grown, bool leaving, bool reduceMotion) const;

    const AnalyticsModel::Chart& chart() const { return chart_; }

signals:
    void changed();
    void isEmptyChanged();
    void selectionChanged();

private:
    void rebuild();
    void updateReading();

    AnalyticsSnapshot snapshot_ = AnalyticsSnapshot::empty();
    double plotExtra_ = 0;
    int barSeries_ = 0;
    double totalsHeight_ = 42;
    double labelPitch_ = 20;
    double plotWidth_ = 0;
    double displayScale_ = 1;
    int selection_ = -1;

    bool isEmpty_ = true;
    AnalyticsModel::Chart chart_;
    std::optional<std::pair<QString, QString>> time_, traffic_;
    AnalyticsPlot::BarRow row_;
    QVariantList bars_, redBars_, timeSamples_, trafficSamples_, axisLabels_, cells_;
    bool hasTrafficLine_ = false;
    bool trafficLeads_ = false;
    std::optional<AnalyticsModel::Chart::Reading> reading_;
};

} // namespace halvo
