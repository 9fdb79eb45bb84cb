/*
 * Ties the node cache to a JSON file through Shared, supplying the empty default, the decoder and
 * the encoder.
 */
#include "store/nodes_cache_storage.h"

#include "models/json_reading.h"
#include "platform/standard_paths.h"

namespace halvo::NodesCacheStorage {

std::optional<NodesCache> decodeFile(const QByteArray& bytes)
{
    try {
        return NodesCache::decode(bytes);
    } catch (const DecodingError&) {
        // Only DecodingError becomes nullopt; other exceptions pass through.
        return std::nullopt;
    }
}

Shared<NodesCache> make(const QString& fileURL)
{
    return Shared<NodesCache>::jsonFile(fileURL, NodesCache(), decodeFile, [](const NodesCache& c) { return c.encode(); });
}

Shared<NodesCache> key()
{
    // Made on the first call; later calls return copies of this one value.
    static const Shared<NodesCache> shared = make(StandardPaths::nodesCacheFile());
    return shared;
}

} // namespace halvo::NodesCacheStorage
