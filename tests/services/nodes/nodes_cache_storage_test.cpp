/*
 * Checks that a node cache set through the storage can be decoded from its file, that an absent or
 * unusable file reads as an empty cache, and that the storage key leads to the bundle folder
 * inside the cache folder.
 */
#include "platform/standard_paths.h"
#include "services/nodes/nodes_cache_storage.h"
#include "support/file_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

TEST(NodesCacheFile, IsEmptyUntilWrittenAndWhenUnreadable)
{
    QTemporaryDir dir;
    const QString nodesFile = NodesCache::fileURL(dir.filePath(QStringLiteral("caches")));
    {
        const auto cache = NodesCacheStorage::make(nodesFile);
        EXPECT_EQ(cache.get(), NodesCache());
        NodesCache fetched;
        Node node;
        node.id = 4;
        node.name = QStringLiteral("Oslo 1");
        fetched.nodes = {node};
        fetched.lastFetched = QDateTime(QDate(2026, 2, 2), QTime(8, 0), Qt::UTC);
        cache.set(fetched);
        EXPECT_EQ(NodesCache::decode(test::readFile(nodesFile)), fetched);
    }
    // The first holder ends with the block above, so this `make` starts from the file. A node with
    // nothing but an id leaves the whole cache empty.
    ASSERT_TRUE(test::writeFile(nodesFile, R"({"nodes": [{"id": 1}]})"));
    EXPECT_EQ(NodesCacheStorage::make(nodesFile).get(), NodesCache());
}

TEST(NodesCacheFile, TheKeyLivesInTheBundleFolderOfTheCacheFolder)
{
    QTemporaryDir dir;
    const Dependencies deps = Dependencies::testing().set(StandardPaths::inFolder(dir.path()));
    NodesCache fetched;
    fetched.recommendedNodeId = 3;
    NodesCacheStorage::key(deps).set(fetched);
    const QString file = deps.get<StandardPaths>().caches() + QStringLiteral("/app.halvo.Halvo/nodes.json");
    EXPECT_EQ(NodesCache::decode(test::readFile(file)), fetched);
    EXPECT_EQ(NodesCacheStorage::key(deps).get(), fetched);
}
