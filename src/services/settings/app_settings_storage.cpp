/*
 * Opens the settings as a shared value backed by a JSON file, moving a legacy file into place
 * first, and keeps one such value per data folder.
 */
#include "services/settings/app_settings_storage.h"

#include "models/json_reading.h"
#include "platform/standard_paths.h"

#include <map>

namespace halvo::AppSettingsStorage {

std::optional<AppSettings> decodeFile(const QByteArray& bytes)
{
    try {
        return AppSettings::decode(bytes);
    } catch (const DecodingError&) {
        // Only a DecodingError becomes none; any other exception reaches the caller.
        return std::nullopt;
    }
}

Shared<AppSettings> make(const QString& fileURL, const QString& legacyFileURL)
{
    AppSettings::migrateLegacyFile(legacyFileURL, fileURL);
    return Shared<AppSettings>::jsonFile(fileURL, AppSettings(), decodeFile, [](const AppSettings& s) { return s.encode(); });
}

Shared<AppSettings> key(const Dependencies& deps)
{
    const QString folder = deps.get<StandardPaths>().applicationSupport();
    // Held so that every holder shares one value and the legacy move runs once.
    static std::map<QString, Shared<AppSettings>> keys;
    auto it = keys.find(folder);
    // Tested first because the arguments of emplace are built even for a known folder, which would
    // run make again.
    if (it == keys.end())
        it = keys.emplace(folder, make(AppSettings::fileURL(folder), AppSettings::legacyFileURL(folder))).first;
    return it->second;
}

} // namespace halvo::AppSettingsStorage
