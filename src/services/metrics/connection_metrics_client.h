#pragma once

#include "services/metrics/analytics_snapshot.h"
#include "services/metrics/connection_metrics_store.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace halvo {

// Records what happens around a connection into the current account's ledger, and reads it back
// for the analytics screens. No operation fails.
struct ConnectionMetricsClient {
    std::function<QCoro::Task<void>()> connectStarted;
    std::function<QCoro::Task<void>()> connectSucceeded;
    std::function<QCoro::Task<void>(ConnectFailureReason)> connectFailed;
    std::function<QCoro::Task<void>(bool ok)> configFetch;
    std::function<QCoro::Task<void>()> reconnect;
    std::function<QCoro::Task<void>()> logSnapshot;
    std::function<QCoro::Task<void>()> resetStatistics;
    std::function<QCoro::Task<AnalyticsSnapshot>()> analytics;
    std::function<QCoro::Task<void>()> releaseAccount;
    std::function<QCoro::Task<void>(QString accountId)> removeAccount;

    // One store for the process, built on first use on its own serial thread.
    static ConnectionMetricsClient liveValue();
    // Does nothing; `analytics` gives the empty snapshot.
    static ConnectionMetricsClient placeholder();

    class Actor;
    // A client over one store made by `make` on the actor's thread at its first operation.
    static ConnectionMetricsClient over(std::shared_ptr<Actor> actor);
};

// Owns a store on one serial thread: each operation runs there whole, and the caller resumes on
// the main thread with its result. Every operation is file I/O, so it stays off the main thread.
class ConnectionMetricsClient::Actor {
public:
    explicit Actor(std::function<std::unique_ptr<ConnectionMetricsStore>()> make);
    ~Actor();

    template<class F>
    auto run(F fn) -> QCoro::Task<std::invoke_result_t<F, ConnectionMetricsStore&>>;

    // Waits for the queued operations (tests).
    void waitForIdle();

private:
    ConnectionMetricsStore& store();

    QThreadPool thread_;
    std::function<std::unique_ptr<ConnectionMetricsStore>()> make_;
    std::unique_ptr<ConnectionMetricsStore> store_;
};

} // namespace halvo

#include "store/worker.h"

namespace halvo {

template<class F>
auto ConnectionMetricsClient::Actor::run(F fn) -> QCoro::Task<std::invoke_result_t<F, ConnectionMetricsStore&>>
{
    return onWorker(thread_, [this, fn = std::move(fn)]() mutable { return fn(store()); });
}

} // namespace halvo
