#pragma once

#include <QAnimationDriver>

namespace halvo::test {

// Drives Qt Quick's animations on virtual time: they move only when the test advances them.
// Qt reads `elapsed()` as the time since the driver started, so it counts from `start()`.
class VirtualAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return now_ - startedAt_; }
    void advanceBy(qint64 ms)
    {
        for (qint64 step = 0; step < ms; step += frameMs) {
            now_ += frameMs;
            advance();
        }
    }
    static constexpr qint64 frameMs = 16;

protected:
    void start() override
    {
        startedAt_ = now_;
        QAnimationDriver::start();
    }

private:
    qint64 now_ = 0;
    qint64 startedAt_ = 0;
};

} // namespace halvo::test
