/*
 * Binds the node cache to a JSON file through a decoder and an encoder, and hands out one shared
 * value per cache folder.
 */
#include "services/nodes/nodes_cache_storage.h"

#include "models/json_reading.h"
#include "platform/standard_paths.h"

#include <map>

namespace halvo::NodesCacheStorage {

std::optional<NodesCache> decodeFile(const QByteArray& bytes)
{
    // Only a decoding error becomes "no value"; any other exception goes on to the caller.
    try {
        return NodesCache::decode(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

Shared<NodesCache> make(const QString& fileURL)
{
    return Shared<NodesCache>::jsonFile(fileURL, NodesCache(), decodeFile, [](const NodesCache& c) { return c.encode(); });
}

Shared<NodesCache> key(const Dependencies& deps)
{
    const QString folder = deps.get<StandardPaths>().caches();
    // Being static, the map gives later calls a copy of the entry already made for the folder.
    static std::map<QString, Shared<NodesCache>> keys;
    auto it = keys.find(folder);
    if (it == keys.end())
        it = keys.emplace(folder, make(NodesCache::fileURL(folder))).first;
    return it->second;
}

} // namespace halvo::NodesCacheStorage
