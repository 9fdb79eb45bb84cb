#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <thread>

namespace halvo::bench {

// Nanoseconds on the steady clock, the time base of every event below.
std::int64_t steadyNow();

// Watches the X display in DISPLAY from a thread and a connection of its own, and tells when a
// top-level window is mapped and when the first pixels drawn into it after that reach the server
// (the X DAMAGE extension's first report on it). The times are taken as the server's events
// arrive, whatever the main thread is busy with, so the program measured may run in this process.
// Meant for a display of the bench's own: every top-level window on it is watched.
class FirstPixels : public QObject {
    Q_OBJECT

public:
    FirstPixels();
    ~FirstPixels() override;
    FirstPixels(const FirstPixels&) = delete;
    FirstPixels& operator=(const FirstPixels&) = delete;

    // False when the display or its DAMAGE extension is missing.
    bool isValid() const { return valid_; }

signals:
    void mapped(quint32 window, qint64 at);
    // The first drawing into `window` since it was last mapped.
    void drawn(quint32 window, qint64 at);

private:
    void run();

    void* connection_ = nullptr;
    int stopPipe_[2] = {-1, -1};
    bool valid_ = false;
    std::thread thread_;
};

} // namespace halvo::bench
