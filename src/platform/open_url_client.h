#pragma once

#include <QUrl>

#include <functional>

namespace halvo {

// What features call to open a link (OpenURL::open): fire and forget, refused links included.
struct OpenURLClient {
    std::function<void(const QUrl& url)> open;

    // The desktop's default handler, behind OpenURL's check; main thread only.
    static OpenURLClient liveValue();
    static OpenURLClient placeholder();
};

} // namespace halvo
