#pragma once

#include "features/analytics/analytics_plot.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQmlIntegration>

namespace halvo {

// The kill-switch band: the zero line, the fading hatching under it and, when given, the red
// bars, each cut free of the hatching by a 2-pt margin erased around it. One painted item,
// because the cut-outs erase what lies under them.
class KillSwitchBand : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
    // Slot heights, the bars at the right; empty draws the band alone.
    Q_PROPERTY(QVariantList heights MEMBER heights_ NOTIFY changed)
    Q_PROPERTY(double gap MEMBER gap_ NOTIFY changed)

public:
    explicit KillSwitchBand(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    QColor color_;
    QVariantList heights_;
    double gap_ = 2;
};

// The protected-time and traffic lines with their fills and end dots, the leader's area shown
// and its line on top. A new set of samples moves from the drawn one: QML runs `progress` from
// 0 to 1 (missing samples count as 0, so new ones rise from the bottom edge). The areas
// cross-fade by `trafficFillOpacity` (the time area takes the rest), which QML may animate when
// the leader changes; the lines' order switches at once.
class AnalyticsLinesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList timeSamples READ timeSamples WRITE setTimeSamples NOTIFY samplesChanged)
    Q_PROPERTY(QVariantList trafficSamples READ trafficSamples WRITE setTrafficSamples NOTIFY samplesChanged)
    Q_PROPERTY(bool hasTraffic MEMBER hasTraffic_ NOTIFY changed)
    Q_PROPERTY(bool trafficLeads MEMBER trafficLeads_ NOTIFY changed)
    Q_PROPERTY(double trafficFillOpacity MEMBER trafficFillOpacity_ NOTIFY changed)
    Q_PROPERTY(QColor timeColor MEMBER timeColor_ NOTIFY changed)
    Q_PROPERTY(QColor trafficColor MEMBER trafficColor_ NOTIFY changed)
    Q_PROPERTY(QColor timeFill MEMBER timeFill_ NOTIFY changed)
    Q_PROPERTY(QColor trafficFill MEMBER trafficFill_ NOTIFY changed)
    // Room around the plot for the end dots; the plot's height (1.0), at the item's bottom.
    Q_PROPERTY(double inset MEMBER inset_ NOTIFY changed)
    Q_PROPERTY(double plotHeight MEMBER plotHeight_ NOTIFY changed)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)

public:
    explicit AnalyticsLinesItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QVariantList timeSamples() const { return timeTo_; }
    QVariantList trafficSamples() const { return trafficTo_; }
    void setTimeSamples(const QVariantList& samples);
    void setTrafficSamples(const QVariantList& samples);
    double progress() const { return progress_; }
    void setProgress(double progress);

signals:
    void changed();
    void samplesChanged();
    void progressChanged();

private:
    QRectF plotRect() const;
    SampledLine shown(const SampledLine& from, const SampledLine& to) const;
    void paintLine(QPainter* painter, const SampledLine& line, const QColor& color) const;
    void paintFill(QPainter* painter, const SampledLine& line, const QColor& fill, double opacity) const;

    SampledLine timeFrom_, timeLine_, trafficFrom_, trafficLine_;
    QVariantList timeTo_, trafficTo_;
    bool hasTraffic_ = false;
    bool trafficLeads_ = false;
    double trafficFillOpacity_ = 0;
    QColor timeColor_, trafficColor_, timeFill_, trafficFill_;
    double progress_ = 1;
    double inset_ = 0;
    double plotHeight_ = -1;
};

} // namespace halvo
