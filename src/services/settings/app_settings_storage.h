#pragma once

#include "models/app_settings.h"
#include "store/dependencies.h"
#include "store/shared_value.h"

namespace halvo {

// The settings as one shared, file-backed value: "app-settings.json" in the application's folder
// under the user's data folder; a new AppSettings while no file exists.
namespace AppSettingsStorage {

// The key on the data folder of `deps`' StandardPaths, built once per folder and held for the
// process's life. Its first use moves a file left at the legacy place, once.
Shared<AppSettings> key(const Dependencies& deps);

// The same on given files (tests): moves a legacy file, then opens the value on `fileURL`.
Shared<AppSettings> make(const QString& fileURL, const QString& legacyFileURL);

// The file-backed value's decoder: a document that is not a JSON object leaves the current value.
std::optional<AppSettings> decodeFile(const QByteArray& bytes);

} // namespace AppSettingsStorage

} // namespace halvo
