#pragma once

#include "shared/halvo_log.h"
#include "store/cancellation.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace halvo {

// Running cancellable effects of one store, by cancel id ("feature.effect").
class EffectRegistry {
public:
    void add(const std::string& id, const std::shared_ptr<std::stop_source>& source) { running_[id].push_back(source); }
    void remove(const std::string& id, const std::shared_ptr<std::stop_source>& source)
    {
        auto it = running_.find(id);
        if (it == running_.end())
            return;
        std::erase(it->second, source);
        if (it->second.empty())
            running_.erase(it);
    }
    void cancel(const std::string& id)
    {
        auto it = running_.find(id);
        if (it == running_.end())
            return;
        auto sources = std::move(it->second);
        running_.erase(it);
        for (auto& s : sources)
            s->request_stop();
    }
    std::vector<std::string> runningIds() const
    {
        std::vector<std::string> ids;
        for (const auto& [id, sources] : running_)
            ids.push_back(id);
        return ids;
    }

private:
    std::map<std::string, std::vector<std::shared_ptr<std::stop_source>>> running_;
};

// What a reducer asks the store to do after it changed the state: nothing, send an action,
// run a coroutine that may send actions, combine effects, or cancel effects by id.
// Sends of an effect whose token is stopped are dropped.
template<class Action>
class Effect {
public:
    using Send = std::function<void(Action)>;
    struct Env {
        Send send;
        std::stop_token token;
        std::shared_ptr<EffectRegistry> registry;
        // Hears of an effect that ended by an error other than cancellation; logged when empty.
        std::function<void(const QString&)> onError;
    };

    Effect() = default;

    static Effect none() { return Effect(); }

    static Effect send(Action action)
    {
        return Effect([action](Env env) { return sendBody(action, std::move(env)); });
    }

    // `op(send, token)` returns a QCoro::Task<void>; it is kept alive until the task ends.
    // CancellationError ends the effect quietly; any other exception is logged.
    template<class Op>
    static Effect run(Op op)
    {
        std::function<QCoro::Task<void>(Send, std::stop_token)> fn = std::move(op);
        return Effect([fn](Env env) { return runBody(fn, std::move(env)); });
    }

    // All start together; the merged effect ends when the last one ends.
    static Effect merge(std::vector<Effect> effects)
    {
        std::erase_if(effects, [](const Effect& e) { return e.isNone(); });
        if (effects.empty())
            return none();
        if (effects.size() == 1)
            return effects.front();
        return Effect([effects](Env env) { return mergeBody(effects, std::move(env)); });
    }

    // Each starts when the one before it has ended.
    static Effect concatenate(std::vector<Effect> effects)
    {
        std::erase_if(effects, [](const Effect& e) { return e.isNone(); });
        if (effects.empty())
            return none();
        return Effect([effects](Env env) { return concatBody(effects, std::move(env)); });
    }

    // Makes this effect cancellable by `id`; with cancelInFlight a running effect of the same
    // id is cancelled first, so the new run replaces it.
    Effect cancellable(std::string id, bool cancelInFlight = false) const
    {
        if (isNone() && !cancelInFlight)
            return none();
        Effect inner = *this;
        return Effect([inner, id, cancelInFlight](Env env) { return cancellableBody(inner, id, cancelInFlight, std::move(env)); });
    }

    static Effect cancel(std::string id) { return cancel(std::vector<std::string>{std::move(id)}); }
    static Effect cancel(std::vector<std::string> ids)
    {
        return Effect([ids](Env env) { return cancelBody(ids, std::move(env)); });
    }

    // The same effect for a parent feature: every action it sends goes through `toParent`.
    template<class ParentAction, class F>
    Effect<ParentAction> map(F toParent) const
    {
        if (isNone())
            return Effect<ParentAction>::none();
        Effect inner = *this;
        return Effect<ParentAction>::fromBody([inner, toParent](typename Effect<ParentAction>::Env env) {
            Env childEnv{[send = env.send, toParent](Action a) { send(toParent(std::move(a))); }, env.token, env.registry,
                         env.onError};
            return inner.start(std::move(childEnv));
        });
    }

    bool isNone() const { return !body_; }

    // Starts the effect (it runs eagerly up to its first suspension); the task ends with it.
    QCoro::Task<void> start(Env env) const
    {
        if (!body_)
            return noneBody();
        return body_(std::move(env));
    }

    using Body = std::function<QCoro::Task<void>(Env)>;
    static Effect fromBody(Body body) { return Effect(std::move(body)); }

private:
    explicit Effect(Body body) : body_(std::move(body)) {}

    static Send guarded(Send send, std::stop_token token)
    {
        return [send = std::move(send), token = std::move(token)](Action a) {
            if (!token.stop_requested())
                send(std::move(a));
        };
    }

    static QCoro::Task<void> noneBody() { co_return; }

    static void reportError(const Env& env, const QString& what)
    {
        if (env.onError)
            env.onError(what);
        else
            HalvoLog::fault(HalvoLog::app(), QStringLiteral("effect: ended by an unexpected error — %1").arg(what));
    }

    static QCoro::Task<void> sendBody(Action action, Env env)
    {
        if (!env.token.stop_requested())
            env.send(std::move(action));
        co_return;
    }

    static QCoro::Task<void> runBody(std::function<QCoro::Task<void>(Send, std::stop_token)> op, Env env)
    {
        if (env.token.stop_requested())
            co_return;
        try {
            co_await op(guarded(env.send, env.token), env.token);
        } catch (const CancellationError&) {
        } catch (const std::exception& e) {
            reportError(env, QString::fromUtf8(e.what()));
        } catch (...) {
            reportError(env, QStringLiteral("an exception that is not a std::exception"));
        }
    }

    static QCoro::Task<void> mergeBody(std::vector<Effect> effects, Env env)
    {
        std::vector<QCoro::Task<void>> tasks;
        tasks.reserve(effects.size());
        for (const auto& e : effects)
            tasks.push_back(e.start(env));
        for (auto& t : tasks)
            co_await t;
    }

    static QCoro::Task<void> concatBody(std::vector<Effect> effects, Env env)
    {
        for (const auto& e : effects) {
            if (env.token.stop_requested())
                co_return;
            co_await e.start(env);
        }
    }

    static QCoro::Task<void> cancellableBody(Effect inner, std::string id, bool cancelInFlight, Env env)
    {
        if (cancelInFlight)
            env.registry->cancel(id);
        if (inner.isNone() || env.token.stop_requested())
            co_return;
        auto source = std::make_shared<std::stop_source>();
        std::stop_callback link(env.token, [source] { source->request_stop(); });
        env.registry->add(id, source);
        Env innerEnv{guarded(env.send, source->get_token()), source->get_token(), env.registry, env.onError};
        co_await inner.start(std::move(innerEnv));
        env.registry->remove(id, source);
    }

    static QCoro::Task<void> cancelBody(std::vector<std::string> ids, Env env)
    {
        for (const auto& id : ids)
            env.registry->cancel(id);
        co_return;
    }

    Body body_;
};

} // namespace halvo
