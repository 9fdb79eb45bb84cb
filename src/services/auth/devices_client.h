#pragma once

#include "models/device.h"
#include "services/auth/authenticated_http_client.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <stop_token>

namespace halvo {

// The account's devices: list, relabel, remove (removing one ends its session on the service,
// this device's own included). Throws DevicesError, or an AuthError of the authenticated client
// unchanged.
struct DevicesClient {
    std::function<QCoro::Task<DevicesListResponse>(std::stop_token token)> fetch;
    std::function<QCoro::Task<void>(QString id, QString label, std::stop_token token)> rename;
    std::function<QCoro::Task<void>(QString id, std::stop_token token)> terminate;

    struct Environment {
        QUrl baseURL;
        AuthenticatedHTTPClient http;
    };

    static DevicesClient make(Environment environment);
    // Built once per process over the API base URL and the live HTTP client.
    static DevicesClient liveValue();
    static DevicesClient placeholder();
};

// The URL of one device: the id percent-encoded as one path segment. None for an id that cannot
// be one ("", ".", "..").
std::optional<QUrl> deviceURL(const QUrl& baseURL, const QString& id);

} // namespace halvo
