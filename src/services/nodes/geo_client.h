#pragma once

#include "models/node.h"
#include "services/nodes/signed_in_request.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QUrl>

#include <functional>
#include <stop_token>

namespace halvo {

namespace HalvoLog {
// The exit-address look-ups.
const QLoggingCategory& geo();
} // namespace HalvoLog

// Where the machine's traffic leaves from, as the service sees it. No cache; one log line per call.
struct GeoClient {
    // Throws GeoError for every failure (an ended sign-in included), or CancellationError when
    // `token` is stopped.
    std::function<QCoro::Task<GeoLocation>(std::stop_token token)> fetch;

    static GeoClient make(QUrl baseURL, SignedInRequest http);
    static GeoClient liveValue();
    static GeoClient placeholder();
};

} // namespace halvo
