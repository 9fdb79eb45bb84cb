#pragma once

#include "features/home/route_diagram_model.h"
#include "store/clock.h"

#include <QQuickPaintedItem>
#include <QtQmlIntegration>

#include <optional>

namespace halvo {

// The diagram's links, highlights, dots and tunnel glow, drawn from the model at the wall-clock
// time of each frame (a still frame at 3.2 s under reduce motion). It also keeps the view's
// running condition and re-route.
class RouteLinksItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int variant READ variant WRITE setVariant NOTIFY variantChanged)
    Q_PROPERTY(bool tracksScrollVisibility MEMBER tracksScrollVisibility_ NOTIFY runningChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool appeared READ appeared WRITE setAppeared NOTIFY runningChanged)
    Q_PROPERTY(bool sceneActive READ sceneActive WRITE setSceneActive NOTIFY runningChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)

public:
    static constexpr double stillTime = 3.2;
    // How early a frame may come and still open the next 1/60-second slot: a 60 Hz display's
    // frames arrive a hair before or after each slot begins (timer jitter, whole milliseconds).
    static constexpr double frameTolerance = 0.002;

    explicit RouteLinksItem(QQuickItem* parent = nullptr);

    void setDate(Date date) { date_ = std::move(date); }

    int variant() const { return static_cast<int>(variant_); }
    void setVariant(int variant);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    bool appeared() const { return appeared_; }
    void setAppeared(bool on);
    bool sceneActive() const { return sceneActive_; }
    void setSceneActive(bool on);
    // Appeared and the scene active; scroll tracking is kept and never reports anything here.
    bool isRunning() const { return appeared_ && sceneActive_; }

    const std::optional<RouteReroute>& reroute() const { return reroute_; }
    void startReroute(RouteDiagramView::Variant old, RouteDiagramView::Variant next);
    // The shares and time a frame draws now.
    RouteShares drawnShares(double t) const;
    double frameTime() const;
    int paintCount() const { return paintCount_; }
    // A frame of the display, `elapsed` seconds into the running clock: asks for a drawing when a
    // new 1/60-second slot has begun (or begins within `frameTolerance`), so the diagram draws at
    // most once per slot, 60 times a second, whatever the display's rate. True when it asked.
    Q_INVOKABLE bool frame(double elapsed);

    void paint(QPainter* painter) override;
    static void draw(QPainter* painter, double width, double height, const RouteShares& shares, double t);
    // The tunnel box's border brightened by the glow g: its outline inside `box`, stroked with a
    // horizontal gradient from the accent at 0.6 × g to clear at 0.6 of the width.
    static void drawTunnelGlow(QPainter* painter, const QRectF& box, const QColor& accent, double g);

signals:
    void variantChanged();
    void reduceMotionChanged();
    void runningChanged();

private:
    Date date_ = Date::liveValue();
    RouteDiagramView::Variant variant_ = RouteDiagramView::Variant::Default;
    bool variantSet_ = false;
    bool tracksScrollVisibility_ = false;
    bool reduceMotion_ = false;
    bool appeared_ = false;
    bool sceneActive_ = false;
    std::optional<RouteReroute> reroute_;
    int paintCount_ = 0;
    std::optional<long long> drawnSlot_; // of the running clock; none after it stops
};

} // namespace halvo
