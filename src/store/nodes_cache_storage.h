#pragma once

#include "models/nodes_cache.h"
#include "store/shared_value.h"

namespace halvo {

// The node cache as one shared, file-backed value: "nodes.json" in the application's cache
// folder; the empty cache while no file exists or when the file does not decode.
namespace NodesCacheStorage {

Shared<NodesCache> key();
// The same on a given file (tests).
Shared<NodesCache> make(const QString& fileURL);
std::optional<NodesCache> decodeFile(const QByteArray& bytes);

} // namespace NodesCacheStorage

} // namespace halvo
