#pragma once

#include <functional>

namespace halvo {

// The application's launch and end, shared by the shell and the features that end it: launching
// will finish before the event loop runs and did finish on its first turn; terminate asks the
// loop to end (an ordinary quit).
struct AppLifecycle {
    std::function<void()> terminate;

    static AppLifecycle liveValue();
    static AppLifecycle placeholder();

    // Runs `willFinish` now and `didFinish` on the event loop's first turn.
    static void launch(const std::function<void()>& willFinish, std::function<void()> didFinish);
};

} // namespace halvo
