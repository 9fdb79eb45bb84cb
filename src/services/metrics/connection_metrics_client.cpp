/*
 * Turns each client operation into a call on one store that is used only from a single worker
 * thread. The functions made by over share the actor, so it lives as long as any of them does.
 * perform and snapshot pass the work to Actor::run, which creates the store at the first operation
 * and gives the awaiting caller the result.
 */
#include "services/metrics/connection_metrics_client.h"

#include "store/clock.h"

namespace halvo {

ConnectionMetricsClient::Actor::Actor(std::function<std::unique_ptr<ConnectionMetricsStore>()> make) : make_(std::move(make))
{
    // One thread makes the operations run one at a time, so the store needs no lock; a negative
    // expiry keeps that thread alive when idle.
    thread_.setMaxThreadCount(1);
    thread_.setExpiryTimeout(-1);
}

ConnectionMetricsClient::Actor::~Actor()
{
    // Queued operations hold a plain pointer to this actor, and store_ is destroyed before
    // thread_, so the queue must be empty before any member goes.
    thread_.waitForDone();
}

void ConnectionMetricsClient::Actor::waitForIdle()
{
    thread_.waitForDone();
}

ConnectionMetricsStore& ConnectionMetricsClient::Actor::store()
{
    // run calls this on the worker thread, so the check and the creation cannot race.
    if (!store_)
        store_ = make_();
    return *store_;
}

namespace {

// Free coroutines: a coroutine lambda would read its captures from a closure the caller may drop.
QCoro::Task<void> perform(std::shared_ptr<ConnectionMetricsClient::Actor> actor,
                          std::function<void(ConnectionMetricsStore&)> operation)
{
    // The actor is a parameter held by value, so the coroutine frame keeps it alive until the
    // operation ends.
    co_await actor->run(std::move(operation));
}

QCoro::Task<void> done()
{
    co_return;
}

QCoro::Task<AnalyticsSnapshot> emptySnapshot()
{
    co_return AnalyticsSnapshot::empty();
}

QCoro::Task<AnalyticsSnapshot> snapshot(std::shared_ptr<ConnectionMetricsClient::Actor> actor)
{
    co_return co_await actor->run([](ConnectionMetricsStore& store) { return store.analytics(); });
}

} // namespace

ConnectionMetricsClient ConnectionMetricsClient::over(std::shared_ptr<Actor> actor)
{
    // Wraps a store method without arguments; methods with arguments get their own lambdas below,
    // which capture them by value.
    const auto call = [actor](void (ConnectionMetricsStore::*operation)()) {
        return [actor, operation] { return perform(actor, [operation](ConnectionMetricsStore& s) { (s.*operation)(); }); };
    };
    ConnectionMetricsClient client;
    client.connectStarted = call(&ConnectionMetricsStore::connectStarted);
    client.connectSucceeded = call(&ConnectionMetricsStore::connectSucceeded);
    client.connectFailed = [actor](ConnectFailureReason reason) {
        return perform(actor, [reason](ConnectionMetricsStore& s) { s.connectFailed(reason); });
    };
    client.configFetch = [actor](bool ok) { return perform(actor, [ok](ConnectionMetricsStore& s) { s.configFetch(ok); }); };
    client.reconnect = call(&ConnectionMetricsStore::reconnect);
    client.logSnapshot = call(&ConnectionMetricsStore::logSnapshot);
    client.resetStatistics = call(&ConnectionMetricsStore::resetStatistics);
    client.analytics = [actor] { return snapshot(actor); };
    client.releaseAccount = call(&ConnectionMetricsStore::releaseAccount);
    client.removeAccount = [actor](QString accountId) {
        return perform(actor, [accountId](ConnectionMetricsStore& s) { s.removeAccount(accountId); });
    };
    return client;
}

ConnectionMetricsClient ConnectionMetricsClient::liveValue()
{
    static const auto actor = std::make_shared<Actor>([] {
        const Date date = Date::liveValue();
        // The store counts time in seconds with a fraction: 1500 ms become 1.5.
        return std::make_unique<ConnectionMetricsStore>(
            std::nullopt, [date] { return static_cast<double>(date.now().toMSecsSinceEpoch()) / 1000.0; },
            [] { return AnalyticsLedger::currentCalendar(); });
    });
    return over(actor);
}

ConnectionMetricsClient ConnectionMetricsClient::placeholder()
{
    // Accepts any arguments, so one lambda fits every signature that returns no value.
    const auto nothing = [](auto...) { return done(); };
    ConnectionMetricsClient client;
    client.connectStarted = nothing;
    client.connectSucceeded = nothing;
    client.connectFailed = nothing;
    client.configFetch = nothing;
    client.reconnect = nothing;
    client.logSnapshot = nothing;
    client.resetStatistics = nothing;
    client.analytics = [] { return emptySnapshot(); };
    client.releaseAccount = nothing;
    client.removeAccount = nothing;
    return client;
}

} // namespace halvo
