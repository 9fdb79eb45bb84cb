// The start's path to the stored key: the keychain client is made and read on the main thread, as
// the root feature's first action does before the first frame. The shared access group's probe (a
// Secret Service add and remove) must not run there. A program of its own: the group is probed
// once per process.
#include "services/auth/keychain_client.h"
#include "shared/in_memory_keychain_backend.h"
#include "shared/shared_keychain.h"
#include "store/dependencies.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace halvo;

namespace {

// The in-memory keychain, noting which thread made each call.
class ThreadNotingBackend final : public KeychainBackend {
public:
    struct Call {
        QString account;
        std::thread::id thread;
    };

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    CopyResult copyData(const KeychainItemQuery& query) override
    {
        note(query);
        return store_.copyData(query);
    }
    AddResult add(const KeychainItemQuery& query, const QByteArray& data, const QString& accessibility) override
    {
        note(query);
        return store_.add(query, data, accessibility);
    }
    qint32 update(const KeychainItemQuery& query, const QByteArray& data) override
    {
        note(query);
        return store_.update(query, data);
    }
    qint32 remove(const KeychainItemQuery& query) override
    {
        note(query);
        return store_.remove(query);
    }

private:
    void note(const KeychainItemQuery& query)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({query.account, std::this_thread::get_id()});
    }

    InMemoryKeychainBackend store_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST(KeychainStart, TheAccessGroupProbeNeverRunsOnTheMainThread)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    auto backend = std::make_shared<ThreadNotingBackend>();
    SharedKeychain::installBackend(backend);

    // Making the client touches no keychain.
    const KeychainClient keychain = Dependencies::live().get<KeychainClient>();
    EXPECT_TRUE(backend->calls().empty()) << "the client was made with a keychain call";

    // As the program starts: the probe ahead, then the launch's read on the main thread.
    SharedKeychain::prepareAccessGroup();
    EXPECT_EQ(keychain.getActivationKey(), std::nullopt);

    int probes = 0;
    int reads = 0;
    for (const auto& call : backend->calls()) {
        if (call.account == QStringLiteral("access-group-probe")) {
            ++probes;
            EXPECT_NE(call.thread, mainThread) << "the probe ran on the main thread";
        } else {
            ++reads;
            EXPECT_EQ(call.account, QStringLiteral("activation_key"));
            EXPECT_EQ(call.thread, mainThread);
        }
    }
    EXPECT_EQ(probes, 3) << "a remove, the add and a remove";
    EXPECT_EQ(reads, 1);
}

} // namespace
