#pragma once

#include "models/nodes_cache.h"
#include "store/dependencies.h"
#include "store/shared_value.h"

namespace halvo {

// The node cache as one shared, file-backed value: "nodes.json" in the application's cache
// folder; the empty cache while no file exists or when the file does not decode.
namespace NodesCacheStorage {

// The key on the cache folder of `deps`' StandardPaths, built once per folder and held for the
// process's life.
Shared<NodesCache> key(const Dependencies& deps);
// The same on a given file (tests).
Shared<NodesCache> make(const QString& fileURL);
std::optional<NodesCache> decodeFile(const QByteArray& bytes);

} // namespace NodesCacheStorage

} // namespace halvo
