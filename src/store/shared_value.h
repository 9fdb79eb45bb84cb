#pragma once

#include "platform/user_defaults.h"
#include "shared/halvo_log.h"
#include "shared/shared_file.h"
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
// current value as it is; writes go through QSaveFile, so a reader never sees half a file, and each
// removes what an earlier write killed before its end left beside the file.
template<class T>
class Shared {
public:
    using Decode = std::function<std::optional<T>(const QByteArray&)>;
    using Encode = std::function<QByteArray(const T&)>;
    using FromVariant = std::function<std::optional<T>(const QVariant&)>;
    using ToVariant = std::function<QVariant(const T&)>;

    // Whether a set that stores an equal value is still told to the change streams.
    enum class Publishing { onChange, everySet };

    static Shared inMemory(const QString& key, T initial, Publishing publishing = Publishing::onChange)
    {
        auto state = obtain(QStringLiteral("memory:") + key, [&] { return std::make_shared<State>(std::move(initial)); });
        if (publishing == Publishing::everySet)
            state->publishEverySet = true;
        return Shared(std::move(state));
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

    static Shared jsonFile(const QString& relativeOrAbsolute, T initial, Decode decode, Encode encode)
    {
        const QString path = QFileInfo(relativeOrAbsolute).absoluteFilePath();
        return Shared(obtain(QStringLiteral("file:") + path, [&] {
            auto state = std::make_shared<State>(std::move(initial));
            state->load = [path, decode]() -> std::optional<T> {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return std::nullopt;
                auto value = decode(file.readAll());
                if (!value)
                    HalvoLog::error(HalvoLog::app(),
                                    QStringLiteral("shared file: %1 could not be read — keeping the current value").arg(path));
                return value;
            };
            state->save = [path, encode](const T& value) {
                QDir().mkpath(QFileInfo(path).absolutePath());
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                file.write(encode(value));
                if (!file.commit())
                    return false;
                SharedFile::sweepSaveFileTemporaries(path);
                return true;
            };
            state->reload();
            return state;
        }));
    }

    const T& get() const { return state_->value; }

    // Stores and persists a new value when it differs; holders' change streams hear of it.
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
        // The stream keeps the value alive: a consumer must not go deaf when the last holder drops.
        continuation.onTermination([s = state_, id] { s->subscribers.erase(id); });
        return stream;
    }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        T value;
        std::function<std::optional<T>()> load;
        std::function<bool(const T&)> save;
        std::shared_ptr<UserDefaults> keepsDefaults;
        std::map<int, typename AsyncStream<T>::Continuation> subscribers;
        int nextSubscriber = 0;
        bool publishEverySet = false;

        void publish()
        {
            // A consumer may set again while it is being told; every consumer gets this value.
            const T snapshot = value;
            auto subs = subscribers;
            for (auto& [_, c] : subs)
                c.yield(snapshot);
        }
        void assign(T v)
        {
            if (v == value) {
                if (publishEverySet)
                    publish();
                return;
            }
            value = std::move(v);
            if (save && !save(value))
                HalvoLog::error(HalvoLog::app(),
                                QStringLiteral("shared file: could not be written — the value is kept in memory only"));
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

    explicit Shared(std::shared_ptr<State> state) : state_(std::move(state)) {}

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

    // Strict: a stored value of another kind keeps the initial value rather than becoming 0.
    static std::optional<T> defaultFromVariant(const QVariant& v)
    {
        if constexpr (std::is_same_v<T, bool>) {
            if (v.typeId() == QMetaType::Bool)
                return v.toBool();
            const QString text = v.toString();
            if (text == QLatin1String("true") || text == QLatin1String("false"))
                return text == QLatin1String("true");
            return std::nullopt;
        } else {
            QVariant converted = v;
            if (!converted.convert(QMetaType::fromType<T>()))
                return std::nullopt;
            return converted.value<T>();
        }
    }
    static QVariant defaultToVariant(const T& value) { return QVariant::fromValue(value); }

    std::shared_ptr<State> state_;
};

} // namespace halvo
