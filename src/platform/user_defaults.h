#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <memory>

namespace halvo {

// Small flags and timestamps kept under fixed keys. Live: an INI file under the user's config
// folder (QSettings); the test double keeps them in memory.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // "${XDG_CONFIG_HOME}/<bundle id>/user-defaults.ini", one instance per process.
    static std::shared_ptr<UserDefaults> standard();
    // An INI file at `path`.
    static std::shared_ptr<UserDefaults> file(const QString& path);
    static std::shared_ptr<UserDefaults> inMemory();
};

} // namespace halvo
