#pragma once

#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <optional>
#include <stop_token>

namespace halvo {

// What a key row draws: its four groups and the caret's opacity. The caret blinks every half
// second, in step with the wall clock, only while the row is live, shows a caret and motion is
// not reduced; otherwise nothing runs.
class KeyRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString characters READ characters WRITE setCharacters NOTIFY charactersChanged)
    Q_PROPERTY(bool showsCaret READ showsCaret WRITE setShowsCaret NOTIFY showsCaretChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Per group: its typed characters and its placeholders; the group holding the caret, or -1.
    Q_PROPERTY(QStringList typed READ typed NOTIFY groupsChanged)
    Q_PROPERTY(QStringList placeholders READ placeholders NOTIFY groupsChanged)
    Q_PROPERTY(int caretGroup READ caretGroup NOTIFY groupsChanged)
    Q_PROPERTY(double caretOpacity READ caretOpacity NOTIFY caretOpacityChanged)

public:
    static constexpr Clock::Duration tick = std::chrono::milliseconds(500);

    explicit KeyRowModel(QObject* parent = nullptr);
    ~KeyRowModel() override;

    QString characters() const { return characters_; }
    void setCharacters(const QString& value);
    bool showsCaret() const { return showsCaret_; }
    void setShowsCaret(bool on);
    bool live() const { return live_; }
    void setLive(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    QStringList typed() const { return typed_; }
    QStringList placeholders() const { return placeholders_; }
    int caretGroup() const { return caretGroup_; }
    double caretOpacity() const { return caretOpacity_; }
    bool isBlinking() const { return task_.has_value(); }

signals:
    void charactersChanged();
    void showsCaretChanged();
    void liveChanged();
    void reduceMotionChanged();
    void groupsChanged();
    void caretOpacityChanged();

private:
    void updateGroups();
    void restart();
    void setCaretOpacity(double value);
    QCoro::Task<void> blink(std::stop_token token);

    Clock clock_;
    Date date_;
    QString characters_;
    bool showsCaret_ = false;
    bool live_ = false;
    bool reduceMotion_ = false;
    QStringList typed_;
    QStringList placeholders_;
    int caretGroup_ = -1;
    double caretOpacity_ = 1.0;
    std::optional<std::stop_source> task_;
};

// The key underline's beam shifts, for QML.
class KeyGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static double progressOffset(double progress, double width);
    Q_INVOKABLE static double crossingOffset(bool atEnd, double width);
};

} // namespace halvo
