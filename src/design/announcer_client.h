#pragma once

#include <QString>

#include <functional>

namespace halvo {

// Screen-reader announcements as code outside the views makes them (a view model's "Copied").
struct AnnouncerClient {
    std::function<void(const QString& text)> announce;

    // The process's Announcer, the one the views post through; main thread only.
    static AnnouncerClient liveValue();
    static AnnouncerClient placeholder();
};

} // namespace halvo
