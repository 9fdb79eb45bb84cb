#pragma once

#include "shared/keychain_backend.h"

#include <QMap>

#include <mutex>
#include <optional>
#include <tuple>

namespace halvo {

// The test double of the keychain: items in memory, and statuses a test injects per operation.
class InMemoryKeychainBackend final : public KeychainBackend {
public:
    enum class Operation { copyData, add, update, remove };

    struct Item {
        QByteArray data;
        QString accessibility;
    };

    // Every later call of `operation` answers `status` (and does nothing) until cleared.
    void setStatus(Operation operation, std::optional<qint32> status);
    // The same for one item name only; a status set for the item wins over one for every item.
    void setStatus(Operation operation, const QString& account, std::optional<qint32> status);
    // The access group an add without one reports (the store's default group); none by default.
    void setDefaultAccessGroup(std::optional<QString> group);
    // Makes a successful read return no data at all.
    void setReturnsNoData(bool noData);

    // Direct access for tests, bypassing injected statuses.
    void put(const KeychainItemQuery& query, const QByteArray& data);
    std::optional<Item> item(const KeychainItemQuery& query) const;
    int count() const;
    int calls(Operation operation) const;

    CopyResult copyData(const KeychainItemQuery& query) override;
    AddResult add(const KeychainItemQuery& query, const QByteArray& data, const QString& accessibility) override;
    qint32 update(const KeychainItemQuery& query, const QByteArray& data) override;
    qint32 remove(const KeychainItemQuery& query) override;

private:
    using Key = std::tuple<QString, QString, QString>;
    static Key keyOf(const KeychainItemQuery& query, const std::optional<QString>& defaultGroup);
    // Items matching a query; a query without a group matches every group.
    QList<Key> matching(const KeychainItemQuery& query) const;
    std::optional<qint32> injected(Operation operation, const QString& account);

    mutable std::mutex mutex_;
    QMap<Key, Item> items_;
    QMap<Operation, qint32> statuses_;
    QMap<std::pair<Operation, QString>, qint32> itemStatuses_;
    QMap<Operation, int> calls_;
    std::optional<QString> defaultGroup_;
    bool returnsNoData_ = false;
};

} // namespace halvo
