#pragma once

#include "models/announcement.h"
#include "store/clock.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

class PinnedSession;

// Reads the service's current announcements. No sign-in: nothing but the session's own headers
// goes with the request. Throws only AnnouncementsError.
struct AnnouncementsClient {
    // `appVersion` absent sends no version; an empty one is still sent.
    std::function<QCoro::Task<AnnouncementsSnapshot>(std::optional<QString> appVersion, std::stop_token token)> fetch;

    // The process's pinned session against the configured base URL.
    static AnnouncementsClient liveValue();
    static AnnouncementsClient placeholder();

    struct Environment {
        QUrl baseURL;
        PinnedSession* session = nullptr;
        Clock clock;
        Date date;
        Random random;
    };
    static AnnouncementsClient live(Environment environment);

    // The request a fetch sends.
    static QUrl requestURL(const QUrl& baseURL, const std::optional<QString>& appVersion);
};

} // namespace halvo
