#pragma once

#include <QFont>
#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <QtQmlIntegration>

#include "design/button_metrics.h"
#include "design/motion.h"
#include "design/typography_token.h"

#include <optional>

class QQmlEngine;

namespace halvo {

// Makes the design system usable from QML through `import Halvo.Design`: the compiled module's
// types and its import path (its fonts register on first use). Call once per engine.
namespace DesignSystem {
void install(QQmlEngine& engine);
// Registers the fonts in the background (the application calls it once, at its start).
void prepareFonts();
// Follows the desktop's reduce-motion setting (the application calls it once, with a session bus).
void followDesktopSettings();
// The seconds since 2001-01-01 00:00:00 UTC that animations read; frozen for pictures and tests.
double now();
void freezeTime(std::optional<double> seconds);
} // namespace DesignSystem

// The logic views call: fonts of tokens, symbols, metrics and the pure animation functions.
class DesignLogic : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Design)
    QML_SINGLETON
    Q_PROPERTY(QString systemFamily READ systemFamily CONSTANT)
    Q_PROPERTY(QString symbolFamily READ symbolFamily CONSTANT)
    Q_PROPERTY(bool fontsRegistered READ fontsRegistered CONSTANT)
    // The application's layout direction.
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY rightToLeftChanged)
    // A vertical push that content can follow (BannerPushTarget, BannerPushFollower,
    // BannerPushMinHeight). Hosts push their content themselves, so nothing sets it: it stays 0
    // unless a screen chooses to.
    Q_PROPERTY(double halvoBannerPush MEMBER halvoBannerPush_ NOTIFY halvoBannerPushChanged)
    // Texts several screens share (shared_texts.h).
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString backText READ backText CONSTANT)
    Q_PROPERTY(QString copiedText READ copiedText CONSTANT)

public:
    explicit DesignLogic(QObject* parent = nullptr);

    QString systemFamily() const;
    QString symbolFamily() const;
    bool fontsRegistered() const;
    bool rightToLeft() const;
    QString cancelText() const;
    QString backText() const;
    QString copiedText() const;

    Q_INVOKABLE QFont font(const halvo::TypographyToken& token, double scale = 1) const;
    Q_INVOKABLE QFont monospacedFont(const halvo::TypographyToken& token, double scale = 1) const;
    Q_INVOKABLE bool isDrawable(const halvo::TypographyToken& token, double scale = 1) const;
    Q_INVOKABLE QString symbol(const QString& name) const;
    Q_INVOKABLE halvo::ButtonMetrics buttonMetrics(halvo::HalvoButtonStyleQml::Value style, halvo::HalvoButtonSizeQml::Value size,
                                                   halvo::HalvoButtonStateQml::Value state, bool hasSystemImage,
                                                   bool loadingIcon) const;
    Q_INVOKABLE QVariantMap loaderPhase(double seconds) const;
    Q_INVOKABLE double loaderDrawingSide(double size) const;
    Q_INVOKABLE double now() const;
    // Word fitting: the widest run (empty map when none), the scale, the candidate.
    Q_INVOKABLE QVariantMap longestRun(const QString& text, const halvo::TypographyToken& token) const;
    // `lineWidth` null or undefined: not laid out yet.
    Q_INVOKABLE double wordFitScale(const QVariant& lineWidth, const QVariantMap& run, double tracking) const;
    Q_INVOKABLE int fittingCandidate(double offeredWidth, double naturalWidth, const QVariantMap& run, double tracking) const;
    Q_INVOKABLE QRectF hitTarget(double width, double height) const;
    Q_INVOKABLE bool insideRoundedRect(double x, double y, double width, double height, double topLeft, double topRight,
                                       double bottomRight, double bottomLeft) const;
    Q_INVOKABLE halvo::SpringCurve spring(double response, double damping) const;
    Q_INVOKABLE double bannerDragOffset(double translationY) const;
    Q_INVOKABLE bool bannerDragDismisses(double translationY, double predictedEndY) const;
    Q_INVOKABLE double predictedEnd(double translation, double velocity) const;
    // Scramble: a shape for a style (word with range, or address), a frame, the still picture.
    Q_INVOKABLE QVariantMap scrambleShape(bool ipShaped, int lower, int upper) const;
    Q_INVOKABLE QString scrambleFrame(const QVariantMap& shape, double seconds) const;
    Q_INVOKABLE QString scrambleStill(bool ipShaped, int lower, int upper) const;
    Q_INVOKABLE QString scrambleIsolate(bool ipShaped, const QString& drawn) const;
    // The scramble's ticks: the index of the tick nearest to `seconds`, its date, and the
    // milliseconds to the next one.
    Q_INVOKABLE double scrambleTickIndex(double runStart, double seconds) const;
    Q_INVOKABLE double scrambleTickDate(double runStart, double index) const;
    Q_INVOKABLE int scrambleMsUntilTick(double runStart, double index, double seconds) const;
    // A fresh identifier for a banner presenter.
    Q_INVOKABLE QString newId() const;
    Q_INVOKABLE QString listJoin(const QStringList& items) const;
    Q_INVOKABLE QString titleAndBody(const QString& title, const QString& body) const;

signals:
    void halvoBannerPushChanged();
    void rightToLeftChanged();

private:
    double halvoBannerPush_ = 0;
};

} // namespace halvo
