#pragma once

#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQmlIntegration>

#include <optional>
#include <stop_token>

namespace halvo {

// The characters a rolling text shows, one entry per user-perceived character. While `isRolling`
// it shows a made-up address whose digits keep changing; otherwise it steps onto `text`, left to
// right. Its task runs only while `active` (the item visible in a shown panel).
class RollingTextModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isRolling READ isRolling WRITE setIsRolling NOTIFY isRollingChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QStringList shown READ shown NOTIFY shownChanged)

public:
    static constexpr Clock::Duration step = std::chrono::milliseconds(60);
    static constexpr Clock::Duration pause = std::chrono::milliseconds(700);

    explicit RollingTextModel(QObject* parent = nullptr);
    ~RollingTextModel() override;

    void setDependencies(Clock clock, Random random);

    QString text() const { return text_; }
    void setText(const QString& text);
    bool isRolling() const { return isRolling_; }
    void setIsRolling(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    bool active() const { return active_; }
    void setActive(bool on);
    QStringList shown() const { return shown_; }

    static QStringList characters(const QString& text);
    static bool isDigit(const QString& character);
    // The target's length: its non-digits as they are, each digit from the digit on screen at
    // that index, or "0".
    static QStringList reshaped(const QStringList& shown, const QString& target);

signals:
    void textChanged();
    void isRollingChanged();
    void reduceMotionChanged();
    void activeChanged();
    void shownChanged();
    // One position changed inside the per-character animation (the view slides it).
    void stepped(int index);

private:
    void restart();
    void stop();
    QCoro::Task<void> run(std::stop_token token);
    QString randomDigit(const QString& current) const;
    void setShown(const QStringList& shown);
    void setAt(int index, const QString& character);

    Clock clock_;
    Random random_;
    QString text_;
    bool isRolling_ = false;
    bool reduceMotion_ = false;
    bool active_ = false;
    bool initialised_ = false;
    QStringList shown_;
    std::optional<std::stop_source> task_;
};

} // namespace halvo
