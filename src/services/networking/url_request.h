#pragma once

#include "store/clock.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace halvo {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request to the service.
struct URLRequest {
    QUrl url;
    QByteArray httpMethod = "GET";
    HTTPHeaders headers;
    QByteArray httpBody;
    // Longest time without progress (sending or receiving) before the request fails with timedOut.
    Clock::Duration timeoutInterval = std::chrono::seconds(60);

    // Sets (replaces) a header; names match without regard to case.
    void setValue(const QByteArray& value, const QByteArray& field);
    std::optional<QByteArray> value(const QByteArray& field) const;

    // The shape of every API request: 15 s time-out, "Accept" (and with a body "Content-Type")
    // "application/json".
    static URLRequest api(const QUrl& url, const QByteArray& method, const std::optional<QByteArray>& jsonBody = {});
};

// The HTTP answer: status and headers.
struct HTTPURLResponse {
    QUrl url;
    int statusCode = 0;
    HTTPHeaders headers;

    // The header's value (names match without regard to case), or none.
    std::optional<QByteArray> value(const QByteArray& field) const;
};

// A body with its response.
struct HTTPResult {
    QByteArray data;
    HTTPURLResponse response;
};

} // namespace halvo
