#pragma once

#include <QString>

#include <functional>

namespace halvo {

// The user's folders the application keeps its files in (XDG base directories). Each owner of a
// file names its own folder and file below them.
struct StandardPaths {
    // The user's data folder, where each application has a folder of its own (${XDG_DATA_HOME:-~/.local/share}).
    std::function<QString()> applicationSupport;
    // The user's cache folder (${XDG_CACHE_HOME:-~/.cache}).
    std::function<QString()> caches;

    // Each folder computed once per process.
    static StandardPaths liveValue();
    static StandardPaths placeholder();
    // "<root>/data" and "<root>/caches" (tests, on a temporary folder).
    static StandardPaths inFolder(const QString& root);
};

} // namespace halvo
