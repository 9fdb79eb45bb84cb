#pragma once

#include "platform/user_defaults.h"
#include "shared/halvo_log.h"
#include "store/async_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace halvo {

// A value shared by every holder of the same key, persisted in memory, in the user defaults or
// in a JSON file, with a change stream that starts with the current value. Main thread only.
// A file that cannot be read or decoded (missing, or torn by a crash mid-write) leaves the
// current value as it is; writes go through QSaveFile, so a reader never sees half a file.
template<class T>
class Shared {
public:
    using Decode = std::function<std::optional<T>(const QByteArray&)>;
    using Encode = std::function<QByteArray(const T&)>;
    using FromVariant = std::function<std::optional<T>(const QVariant&)>;
    using ToVariant = std::function<QVariant(const T&)>;

    static Shared inMemory(const QString& key, T initial)
    {
        return Shared(obtain(QStringLiteral("memory:") + key, [&] { return std::make_shared<State>(std::move(initial)); }));
    }

    static Shared userDefaults(const QString& key, T initial, std::shared_ptr<UserDefaults> defaults,
                               FromVariant from = defaultFromVariant, ToVariant to = defaultToVariant)
    {
        const QString id = QStringLiteral("defaults:%1:").arg(reinterpret_cast<quintptr>(defaults.get())) + key;
        return Shared(obtain(id, [&] {
            auto state = std::make_shared<State>(std::move(initial));
            state->load = [defaults, key, from]() -> std::optional<T> {
                const QVariant v = defaults->value(key);
                if (!v.isValid())
                    return std::nullopt;
                return from(v);
            };
            state->save = [defaults, key, to](const T& value) {
                defaults->setValue(key, to(value));
                return true;
            };
            state->keepsDefaults = defaults;
            state->reload();
            return state;
        }));
    }

    static Shared jsonFile(const QString& path, T initial, Decode decode, Encode encode)
    {
        return Shared(obtain(QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(), [&] {
            auto state = std::make_shared<State>(std::move(initial));
            state->load = [path, decode]() -> std::optional<T> {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return std::nullopt;
                auto value = decode(file.readAll());
                if (!value)
                    HalvoLog::error(HalvoLog::app(), QStringLiteral("shared file: %1 could not be read — keeping the current value").arg(path));
                return value;
            };
            state->save = [path, encode](const T& value) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                file.write(encode(value));
                return file.commit();
            };
            state->reload();
            return state;
        }));
    }

    const T& get() const { return state_->value; }

    // Stores and persists a new value; holders' change streams hear of it when it differs.
    void set(T value) const { state_->assign(std::move(value)); }

    // Changes the value in place, then stores and persists it.
    template<class F>
    void update(F&& change) const
    {
        T copy = state_->value;
        change(copy);
        state_->assign(std::move(copy));
    }

    // Reads the stored value again (for a file another writer may have replaced).
    void reload() const { state_->reload(); }

    AsyncStream<T> changes() const
    {
        auto [stream, continuation] = AsyncStream<T>::make();
        continuation.yield(state_->value);
        const int id = ++state_->nextSubscriber;
        state_->subscribers.emplace(id, continuation);
        std::weak_ptr<State> weak = state_;
        continuation.onTermination([weak, id] {
            if (auto s = weak.lock())
                s->subscribers.erase(id);
        });
        return stream;
    }

private:
    struct State {
        explicit State(T initial)
            : value(std::move(initial))
        {
        }
        T value;
        std::function<std::optional<T>()> load;
        std::function<bool(const T&)> save;
        std::shared_ptr<UserDefaults> keepsDefaults;
        std::map<int, typename AsyncStream<T>::Continuation> subscribers;
        int nextSubscriber = 0;

        void publish()
        {
            auto subs = subscribers;
            for (auto& [_, c] : subs)
                c.yield(value);
        }
        void assign(T v)
        {
            const bool changed = !(v == value);
            value = std::move(v);
            if (save && !save(value))
                HalvoLog::error(HalvoLog::app(), QStringLiteral("shared file: could not be written — the value is kept in memory only"));
            if (changed)
                publish();
        }
        void reload()
        {
            if (!load)
                return;
            if (auto loaded = load(); loaded && !(*loaded == value)) {
                value = std::move(*loaded);
                publish();
            }
        }
    };

    explicit Shared(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }

    template<class Make>
    static std::shared_ptr<State> obtain(const QString& id, Make&& make)
    {
        static std::map<QString, std::weak_ptr<State>> registry;
        if (auto existing = registry[id].lock())
            return existing;
        auto state = make();
        registry[id] = state;
        return state;
    }

    static std::optional<T> defaultFromVariant(const QVariant& v)
    {
        if (!v.canConvert<T>())
            return std::nullopt;
        return v.value<T>();
    }
    static QVariant defaultToVariant(const T& value) { return QVariant::fromValue(value); }

    std::shared_ptr<State> state_;
};

} // namespace halvo
