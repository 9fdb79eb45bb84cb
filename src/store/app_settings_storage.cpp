#include "store/app_settings_storage.h"

#include "models/json_reading.h"
#include "platform/standard_paths.h"

namespace halvo::AppSettingsStorage {

std::optional<AppSettings> decodeFile(const QByteArray& bytes)
{
    try {
        return AppSettings::decode(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

Shared<AppSettings> make(const QString& fileURL, const QString& legacyFileURL)
{
    AppSettings::migrateLegacyFile(legacyFileURL, fileURL);
    return Shared<AppSettings>::jsonFile(fileURL, AppSettings(), decodeFile, [](const AppSettings& s) { return s.encode(); });
}

Shared<AppSettings> key()
{
    // Built once, and held for the process's life so that every holder shares one value.
    static const Shared<AppSettings> shared = make(StandardPaths::appSettingsFile(), StandardPaths::legacyAppSettingsFile());
    return shared;
}

} // namespace halvo::AppSettingsStorage
