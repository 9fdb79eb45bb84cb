/*
 * Two key-value stores behind one interface: an INI file through QSettings, and a map in memory.
 * Both answer an absent key with an invalid QVariant, so callers can treat them alike. The file
 * store writes each change out before the setter returns.
 */
#include "platform/user_defaults.h"

#include "shared/build_settings.h"
#include "shared/shared_file.h"

#include <QSettings>
#include <QStandardPaths>

namespace halvo {

namespace {

class SettingsDefaults final : public UserDefaults {
public:
    explicit SettingsDefaults(const QString& path) : settings_(path, QSettings::IniFormat) {}
    QVariant value(const QString& key) const override { return settings_.value(key); }
    void setValue(const QString& key, const QVariant& value) override
    {
        settings_.setValue(key, value);
        sync();
    }
    void remove(const QString& key) override
    {
        settings_.remove(key);
        sync();
    }

private:
    // QSettings writes through QSaveFile too.
    void sync()
    {
        // Writes pending changes to disk now instead of leaving it to a later event-loop pass, and
        // before the sweep of temporaries beside the file.
        settings_.sync();
        SharedFile::sweepSaveFileTemporaries(settings_.fileName());
    }

    QSettings settings_;
};

class MemoryDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override
    {
        // A lookup with find() leaves the map unchanged; operator[] would add an empty entry and
        // is not possible in a const method.
        auto it = values_.find(key);
        return it == values_.end() ? QVariant() : it->second;
    }
    void setValue(const QString& key, const QVariant& value) override { values_[key] = value; }
    void remove(const QString& key) override { values_.erase(key); }

private:
    std::map<QString, QVariant> values_;
};

} // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    // Built on the first call and shared from then on.
    static const auto instance = file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/'
                                      + BuildSettings::live().bundleIdentifier + QStringLiteral("/user-defaults.ini"));
    return instance;
}

std::shared_ptr<UserDefaults> UserDefaults::file(const QString& path)
{
    return std::make_shared<SettingsDefaults>(path);
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory()
{
    return std::make_shared<MemoryDefaults>();
}

} // namespace halvo
