/*
 * Decides when the chart stands grown and when collapsed. The inputs form key_, and the chart
 * counts as grown only while grownKey_ equals it, so a changed input collapses the chart without
 * any write to grownKey_. The setters restart up to two coroutines, each with its own stop source:
 * grow sets the key after a short wait, replay clears and sets it in a loop. Neither runs before
 * start().
 */
#include "features/analytics/analytics_growth.h"

#include "shared/cancellation.h"

#include <QPointer>

namespace halvo {

namespace {

// Shared by every block of the process, on the main thread.
struct Process {
    std::set<AnalyticsGrowth::Key> grownKeys;
    int foregroundCount = 0;
    bool wasBackgrounded = false;
};

Process& process()
{
    static Process value;
    return value;
}

std::optional<Clock>& defaultClock()
{
    static std::optional<Clock> clock;
    return clock;
}

} // namespace

AnalyticsGrowth::AnalyticsGrowth(QObject* parent) : QObject(parent), clock_(defaultClock().value_or(Clock::liveValue()))
{
    // Takes over the current count, so a block built after two returns starts at 2 and matches the
    // keys other blocks have already grown.
    key_.foregrounds = process().foregroundCount;
}

AnalyticsGrowth::~AnalyticsGrowth()
{
    // A task that resumes after the object is gone finds its QPointer null and ends without
    // touching a member.
    if (growth_)
        growth_->request_stop();
    if (replay_)
        replay_->request_stop();
}

void AnalyticsGrowth::setDefaultClock(std::optional<Clock> clock)
{
    defaultClock() = std::move(clock);
}

void AnalyticsGrowth::resetProcess()
{
    process() = Process{};
}

void AnalyticsGrowth::start()
{
    if (started_)
        return;
    started_ = true;
    // A state that already grew in this process stands grown at once.
    if (process().grownKeys.count(key_))
        grownKey_ = key_;
    emit grownChanged();
    restartGrowth();
    restartReplay();
}

void AnalyticsGrowth::setLoaded(bool on)
{
    if (on == key_.isLoaded)
        return;
    key_.isLoaded = on;
    keyChanged();
    restartReplay();
}

void AnalyticsGrowth::setEmpty(bool on)
{
    if (on == key_.isEmpty)
        return;
    key_.isEmpty = on;
    // The replay needs no restart here: replays() ignores isEmpty, and a running loop reads key_
    // afresh each round.
    keyChanged();
}

void AnalyticsGrowth::setIllustration(bool on)
{
    if (on == key_.isIllustration)
        return;
    key_.isIllustration = on;
    keyChanged();
    restartReplay();
}

void AnalyticsGrowth::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit inputsChanged();
    restartReplay();
}

void AnalyticsGrowth::setSceneActive(bool on)
{
    setPhase(on ? Phase::active : Phase::background);
}

void AnalyticsGrowth::setPhase(Phase phase)
{
    if (phase == phase_)
        return;
    phase_ = phase;
    Process& p = process();
    if (phase == Phase::background) {
        p.wasBackgrounded = true;
    } else if (phase == Phase::active && p.wasBackgrounded) {
        p.wasBackgrounded = false;
        // Only a return from the background counts: background to active raises 0 to 1 and gives a
        // new key that may grow again, while inactive to active leaves the key alone.
        key_.foregrounds = ++p.foregroundCount;
        keyChanged();
    }
    emit inputsChanged();
    restartReplay();
}

void AnalyticsGrowth::keyChanged()
{
    emit inputsChanged();
    // isGrown depends on key_ too, so its value can flip although grownKey_ stays the same.
    emit grownChanged();
    restartGrowth();
}

void AnalyticsGrowth::setGrownKey(std::optional<Key> key, bool leaving)
{
    grownKey_ = key;
    isLeaving_ = leaving;
    emit grownChanged();
}

void AnalyticsGrowth::restartGrowth()
{
    if (!started_)
        return;
    // The old source must be stopped before it is replaced, or its task could no longer be
    // cancelled. A stopped source stays stopped, hence the new one.
    if (growth_)
        growth_->request_stop();
    growth_.emplace();
    grow(key_, growth_->get_token());
}

bool AnalyticsGrowth::replays() const
{
    return key_.isLoaded && key_.isIllustration && !reduceMotion_ && phase_ == Phase::active;
}

void AnalyticsGrowth::restartReplay()
{
    if (!started_)
        return;
    if (replays() && replay_)
        return; // already looping
    // Emptied after the stop, so that a set replay_ means a running loop and the check above
    // holds.
    if (replay_) {
        replay_->request_stop();
        replay_.reset();
    }
    if (!replays())
        return;
    replay_.emplace();
    replay(replay_->get_token());
}

QCoro::Task<void> AnalyticsGrowth::grow(Key key, std::stop_token token)
{
    if (!key.isLoaded)
        co_return;
    Process& p = process();
    if (p.grownKeys.count(key) || reduceMotion_) {
        p.grownKeys.insert(key);
        setGrownKey(key, false);
        co_return;
    }
    // Recorded before the wait, so a second block reaching the same state meanwhile stands grown
    // at once.
    p.grownKeys.insert(key);
    QPointer<AnalyticsGrowth> self(this);
    const Clock clock = clock_;
    // A short wait lets the collapsed chart reach the screen first; a cancelled wait still grows,
    // unless a newer state has taken over meanwhile (its own growth decides then).
    try {
        co_await clock.sleep(settle, token);
    } catch (const CancellationError&) {
    }
    if (!self || (token.stop_requested() && !(key == key_)))
        co_return;
    setGrownKey(key, isLeaving_);
}

QCoro::Task<void> AnalyticsGrowth::replay(std::stop_token token)
{
    QPointer<AnalyticsGrowth> self(this);
    const Clock clock = clock_;
    // One round is 6 s grown and 1.2 s collapsed. A stop in the first wait leaves the chart as it
    // is; a stop in the second still grows it, and then the loop condition ends the task.
    while (!token.stop_requested()) {
        try {
            co_await clock.sleep(replayPause, token);
        } catch (const CancellationError&) {
        }
        if (!self || token.stop_requested())
            co_return;
        setGrownKey(std::nullopt, true);
        try {
            co_await clock.sleep(replayGap, token);
        } catch (const CancellationError&) {
        }
        if (!self)
            co_return;
        // Also after a cancelled pause: a replay never leaves the chart collapsed.
        setGrownKey(key_, false);
    }
}

} // namespace halvo
