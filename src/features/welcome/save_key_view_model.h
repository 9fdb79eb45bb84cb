#pragma once

#include "platform/pasteboard.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <optional>
#include <stop_token>

namespace halvo {

// The save-key screen's own state: the copy button's copied look and its reset, the slide's
// identity, and the beam sweeping under the key. The screen sets its inputs; the sweep runs only
// while the screen shows and motion is not reduced, the copy reset only after a copy.
class SaveKeyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage WRITE setHasMessage NOTIFY hasMessageChanged)
    Q_PROPERTY(bool isWorking READ isWorking WRITE setIsWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // The 16 characters without dashes when the key has exactly 16, else empty (shown as plain text).
    Q_PROPERTY(QString keyCharacters READ keyCharacters NOTIFY keyChanged)
    Q_PROPERTY(QString spokenKey READ spokenKey NOTIFY keyChanged)
    Q_PROPERTY(bool didCopy READ didCopy NOTIFY didCopyChanged)
    Q_PROPERTY(int copyTap READ copyTap NOTIFY copyTapChanged)
    Q_PROPERTY(int slideResetToken READ slideResetToken NOTIFY slideResetTokenChanged)
    Q_PROPERTY(bool beamAtEnd READ beamAtEnd NOTIFY beamChanged)
    Q_PROPERTY(bool beamHeadTrailing READ beamHeadTrailing NOTIFY beamChanged)
    // Whether the last beam change is a crossing to animate (false for a reset).
    Q_PROPERTY(bool beamMoving READ beamMoving NOTIFY beamChanged)

public:
    static constexpr Clock::Duration copyResetAfter = std::chrono::seconds(3);
    static constexpr Clock::Duration beamPeriod = std::chrono::milliseconds(2600);
    static constexpr int beamCrossingMs = 2000;

    explicit SaveKeyViewModel(QObject* parent = nullptr);
    ~SaveKeyViewModel() override;

    // The clipboard (live by default).
    void setPasteboard(Pasteboard pasteboard) { pasteboard_ = std::move(pasteboard); }

    QString key() const { return key_; }
    void setKey(const QString& key);
    bool hasMessage() const { return hasMessage_; }
    void setHasMessage(bool on);
    bool isWorking() const { return isWorking_; }
    void setIsWorking(bool on);
    bool shown() const { return shown_; }
    void setShown(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

    QString keyCharacters() const;
    QString spokenKey() const;
    bool didCopy() const { return didCopy_; }
    int copyTap() const { return copyTap_; }
    int slideResetToken() const { return slideResetToken_; }
    bool beamAtEnd() const { return beamAtEnd_; }
    bool beamHeadTrailing() const { return beamHeadTrailing_; }
    bool beamMoving() const { return beamMoving_; }

    // Puts the key, as given, on the clipboard marked secret and shows the copied look.
    Q_INVOKABLE void copy();

signals:
    void keyChanged();
    void hasMessageChanged();
    void isWorkingChanged();
    void shownChanged();
    void reduceMotionChanged();
    void didCopyChanged();
    void copyTapChanged();
    void slideResetTokenChanged();
    void beamChanged();
    // After each copy: the screen announces it.
    void copied();

private:
    void setDidCopy(bool on);
    void setBeam(bool atEnd, bool headTrailing, bool moving);
    void restartSweep();
    void stopCopyReset();
    QCoro::Task<void> sweep(std::stop_token token);
    QCoro::Task<void> resetCopy(std::stop_token token);

    Clock clock_;
    Pasteboard pasteboard_;
    QString key_;
    bool hasMessage_ = false;
    bool isWorking_ = false;
    bool shown_ = false;
    bool reduceMotion_ = false;
    bool didCopy_ = false;
    int copyTap_ = 0;
    int slideResetToken_ = 0;
    bool beamAtEnd_ = false;
    bool beamHeadTrailing_ = true;
    bool beamMoving_ = false;
    std::optional<std::stop_source> sweepTask_;
    std::optional<std::stop_source> copyTask_;
};

} // namespace halvo
