#pragma once

#include <QString>

namespace halvo {

// The user's folders the application keeps its files in (XDG base directories).
namespace StandardPaths {

// The user's data folder, where each application has a folder of its own (${XDG_DATA_HOME:-~/.local/share}).
QString applicationSupport();
// The user's cache folder (${XDG_CACHE_HOME:-~/.cache}).
QString caches();

// "app-settings.json" in the application's own folder, and where older versions kept it;
// computed once per process.
QString appSettingsFile();
QString legacyAppSettingsFile();
// "nodes.json" in the application's own cache folder; computed once per process.
QString nodesCacheFile();

} // namespace StandardPaths

} // namespace halvo
