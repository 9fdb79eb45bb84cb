#pragma once

#include "services/metrics/analytics_snapshot.h"

#include <QObject>
#include <QVariant>
#include <QtQmlIntegration>

namespace halvo {

// The snapshot as QML passes it around: one opaque value from the analytics view model to the
// cards and the block.
struct AnalyticsSnapshotValue {
    Q_GADGET
public:
    AnalyticsSnapshot snapshot = AnalyticsSnapshot::empty();
    bool operator==(const AnalyticsSnapshotValue&) const = default;
};

// What the panel's chart card draws of one snapshot: the legend's totals, traffic bars in at
// least 12 slots, the lines, the band's red bars and the axis labels, at the card's fixed size.
class MacChartCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant snapshot READ snapshot WRITE setSnapshot NOTIFY changed)
    Q_PROPERTY(QString protectedTimeText READ protectedTimeText NOTIFY changed)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
    Q_PROPERTY(QVariantList barHeights READ barHeights NOTIFY changed)
    Q_PROPERTY(QVariantList redHeights READ redHeights NOTIFY changed)
    Q_PROPERTY(QVariantList timeSamples READ timeSamples NOTIFY changed)
    Q_PROPERTY(QVariantList trafficSamples READ trafficSamples NOTIFY changed)
    Q_PROPERTY(bool hasTrafficLine READ hasTrafficLine NOTIFY changed)
    Q_PROPERTY(bool trafficLeads READ trafficLeads NOTIFY changed)
    Q_PROPERTY(QVariantList axisLabels READ axisLabels NOTIFY changed)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY changed)

public:
    explicit MacChartCardModel(QObject* parent = nullptr);

    static constexpr double contentHeight = 202;
    static constexpr double barArea = 117;
    static constexpr double axisSpan = 160;

    QVariant snapshot() const { return QVariant::fromValue(AnalyticsSnapshotValue{snapshot_}); }
    void setSnapshot(const QVariant& value);
    void setSnapshot(const AnalyticsSnapshot& snapshot);

    // Absent when nothing at all is measured / when traffic is not measured.
    std::optional<QString> protectedTime() const;
    std::optional<QString> traffic() const;
    QString protectedTimeText() const;
    QString trafficText() const;
    QVariantList barHeights() const { return barHeights_; }
    QVariantList redHeights() const { return redHeights_; }
    QVariantList timeSamples() const { return timeSamples_; }
    QVariantList trafficSamples() const { return trafficSamples_; }
    bool hasTrafficLine() const { return hasTrafficLine_; }
    bool trafficLeads() const { return trafficLeads_; }
    // Each label: text, centre (its line's distance from the content's top) and hangs (the top
    // label hangs below the top edge instead of centring on its line).
    QVariantList axisLabels() const { return axisLabels_; }
    QString accessibleValue() const;

signals:
    void changed();

private:
    void rebuild();

    AnalyticsSnapshot snapshot_ = AnalyticsSnapshot::empty();
    QVariantList barHeights_, redHeights_, timeSamples_, trafficSamples_, axisLabels_;
    bool hasTrafficLine_ = false;
    bool trafficLeads_ = false;
};

// What the panel's sessions card shows of one snapshot: the counts, the ratio of succeeded to
// failed, the 90 day cells and the active-days line. Counts read 0, never "No data".
class MacSessionsCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant snapshot READ snapshot WRITE setSnapshot NOTIFY changed)
    Q_PROPERTY(QString sessionsText READ sessionsText NOTIFY changed)
    Q_PROPERTY(QString succeededText READ succeededText NOTIFY changed)
    Q_PROPERTY(QString failedText READ failedText NOTIFY changed)
    Q_PROPERTY(double succeededShare READ succeededShare NOTIFY changed)
    Q_PROPERTY(bool hasSucceeded READ hasSucceeded NOTIFY changed)
    Q_PROPERTY(bool hasFailed READ hasFailed NOTIFY changed)
    Q_PROPERTY(QVariantList cellOpacities READ cellOpacities NOTIFY changed)
    Q_PROPERTY(int activeDays READ activeDays NOTIFY changed)
    Q_PROPERTY(QString activeDaysText READ activeDaysText NOTIFY changed)
    Q_PROPERTY(QString ratioAccessibleName READ ratioAccessibleName NOTIFY changed)
    Q_PROPERTY(QString ratioAccessibleValue READ ratioAccessibleValue NOTIFY changed)

public:
    explicit MacSessionsCardModel(QObject* parent = nullptr);

    QVariant snapshot() const { return QVariant::fromValue(AnalyticsSnapshotValue{snapshot_}); }
    void setSnapshot(const QVariant& value);
    void setSnapshot(const AnalyticsSnapshot& snapshot);

    QString sessionsText() const;
    QString succeededText() const;
    QString failedText() const;
    // The succeeded part of the bar's room, 0…1; both parts are absent while there are no attempts.
    double succeededShare() const;
    bool hasSucceeded() const { return snapshot_.succeeded >= 1; }
    bool hasFailed() const { return snapshot_.failed >= 1; }
    // One value per cell, oldest first: −1 for an inactive cell, else the accent's opacity.
    QVariantList cellOpacities() const { return cellOpacities_; }
    int activeDays() const { return activeDays_; }
    QString activeDaysText() const;
    QString ratioAccessibleName() const;
    QString ratioAccessibleValue() const;

signals:
    void changed();

private:
    AnalyticsSnapshot snapshot_ = AnalyticsSnapshot::empty();
    QVariantList cellOpacities_;
    int activeDays_ = 0;
};

// The day cell's accent opacity for a level of 0.2…1.0: 0.4 up to 1.0.
double cellOpacity(double level);
// The succeeded part of the ratio bar's room, 0…1, added as real numbers: no overflow, and
// counts below one draw no segment.
double succeededShare(const AnalyticsSnapshot& snapshot);
QVariantList toVariantList(const std::vector<double>& values);

} // namespace halvo

Q_DECLARE_METATYPE(halvo::AnalyticsSnapshotValue)
