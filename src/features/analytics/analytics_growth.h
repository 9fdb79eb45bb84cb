#pragma once

#include "store/clock.h"

#include <QObject>
#include <QtQmlIntegration>

#include <optional>
#include <set>
#include <stop_token>
#include <tuple>

namespace halvo {

// When the analytics block's chart stands grown. Each state of the block (loaded, empty, live or
// illustration, and how often the application came back from the background) grows once per
// process; an illustration collapses and grows again every few seconds while it is shown.
class AnalyticsGrowth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoaded READ isLoaded WRITE setLoaded NOTIFY inputsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty WRITE setEmpty NOTIFY inputsChanged)
    Q_PROPERTY(bool isIllustration READ isIllustration WRITE setIllustration NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    // The panel shown (active) or hidden (background).
    Q_PROPERTY(bool sceneActive READ sceneActive WRITE setSceneActive NOTIFY inputsChanged)
    Q_PROPERTY(bool isGrown READ isGrown NOTIFY grownChanged)
    Q_PROPERTY(bool isLeaving READ isLeaving NOTIFY grownChanged)

public:
    enum class Phase { active, inactive, background };
    struct Key {
        bool isLoaded = false;
        bool isEmpty = false;
        bool isIllustration = false;
        int foregrounds = 0;
        auto operator<=>(const Key&) const = default;
    };

    explicit AnalyticsGrowth(QObject* parent = nullptr);
    ~AnalyticsGrowth() override;

    // The clock the waits sleep on (tests pass a TestClock's); new instances take the default.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    static void setDefaultClock(std::optional<Clock> clock);
    // Process-wide state, for tests.
    static void resetProcess();

    bool isLoaded() const { return key_.isLoaded; }
    bool isEmpty() const { return key_.isEmpty; }
    bool isIllustration() const { return key_.isIllustration; }
    bool reduceMotion() const { return reduceMotion_; }
    bool sceneActive() const { return phase_ == Phase::active; }
    void setLoaded(bool on);
    void setEmpty(bool on);
    void setIllustration(bool on);
    void setReduceMotion(bool on);
    void setSceneActive(bool on);
    void setPhase(Phase phase);
    // Starts the tasks once the inputs are set (QML calls it on completion).
    Q_INVOKABLE void start();

    Key key() const { return key_; }
    bool isGrown() const { return grownKey_ && *grownKey_ == key_; }
    bool isLeaving() const { return isLeaving_; }

    static constexpr Clock::Duration settle = std::chrono::milliseconds(80);
    static constexpr Clock::Duration replayPause = std::chrono::seconds(6);
    static constexpr Clock::Duration replayGap = std::chrono::milliseconds(1200);

signals:
    void inputsChanged();
    void grownChanged();

private:
    void keyChanged();
    void restartGrowth();
    void restartReplay();
    bool replays() const;
    void setGrownKey(std::optional<Key> key, bool leaving);
    QCoro::Task<void> grow(Key key, std::stop_token token);
    QCoro::Task<void> replay(std::stop_token token);

    Clock clock_;
    Key key_;
    bool reduceMotion_ = false;
    bool started_ = false;
    Phase phase_ = Phase::active;
    std::optional<Key> grownKey_;
    bool isLeaving_ = false;
    std::optional<std::stop_source> growth_;
    std::optional<std::stop_source> replay_;
};

} // namespace halvo
