#pragma once

#include "store/clock.h"

#include <QObject>
#include <QtQmlIntegration>

#include <optional>
#include <stop_token>

namespace halvo {

// Press and hold to read a bar: a press held 0.2 s within 10 px starts a reading, after which
// every move reports its x; lifting reports the end once. A quick tap or an early swipe reports
// nothing.
class HoldToRead : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)

public:
    explicit HoldToRead(QObject* parent = nullptr);
    ~HoldToRead() override;

    void setClock(Clock clock) { clock_ = std::move(clock); }
    // New instances sleep on this clock (tests); none: the live one.
    static void setDefaultClock(std::optional<Clock> clock);
    bool reading() const { return reading_; }

    Q_INVOKABLE void press(double x, double y);
    Q_INVOKABLE void move(double x, double y);
    Q_INVOKABLE void release();

    static constexpr Clock::Duration minimumDuration = std::chrono::milliseconds(200);
    static constexpr double maximumMovement = 10;

signals:
    // A position while reading; `ended` once the finger lifts after a reading.
    void changed(double x);
    void ended();
    void readingChanged();

private:
    QCoro::Task<void> wait(std::stop_token token);
    void cancelWait();

    Clock clock_;
    std::optional<std::stop_source> waiting_;
    bool pressed_ = false;
    bool reading_ = false;
    double startX_ = 0, startY_ = 0, lastX_ = 0;
};

} // namespace halvo
