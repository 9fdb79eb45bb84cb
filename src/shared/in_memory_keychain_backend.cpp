/*
 * Keeps keychain items in an ordered map keyed by service, account and access group, and answers
 * the keychain operations from it. Each of those takes the mutex, lets injected() count the call
 * and perhaps answer with a preset status, and only then looks at the items. The setters change
 * what later operations do, while put() and item() reach the map without being counted.
 */
#include "shared/in_memory_keychain_backend.h"

namespace halvo {

void InMemoryKeychainBackend::setStatus(Operation operation, std::optional<qint32> status)
{
    std::lock_guard lock(mutex_);
    if (status)
        statuses_.insert(operation, *status);
    else
        statuses_.remove(operation);
}

void InMemoryKeychainBackend::setStatus(Operation operation, const QString& account, std::optional<qint32> status)
{
    std::lock_guard lock(mutex_);
    if (status)
        itemStatuses_.insert({operation, account}, *status);
    else
        itemStatuses_.remove({operation, account});
}

void InMemoryKeychainBackend::setDefaultAccessGroup(std::optional<QString> group)
{
    std::lock_guard lock(mutex_);
    defaultGroup_ = std::move(group);
}

void InMemoryKeychainBackend::setReturnsNoData(bool noData)
{
    std::lock_guard lock(mutex_);
    returnsNoData_ = noData;
}

// A group named in the query wins over the default: with default g1, a query without a group gets
// a key in g1. The default is applied when the key is made, so changing it later leaves stored
// items in their old group.
InMemoryKeychainBackend::Key InMemoryKeychainBackend::keyOf(const KeychainItemQuery& query,
                                                            const std::optional<QString>& defaultGroup)
{
    return {query.service, query.account, query.accessGroup.value_or(defaultGroup.value_or(QString()))};
}

void InMemoryKeychainBackend::put(const KeychainItemQuery& query, const QByteArray& data)
{
    std::lock_guard lock(mutex_);
    // Overwrites an item already under this key, where add() would refuse, and records no
    // accessibility.
    items_.insert(keyOf(query, defaultGroup_), Item{data, QString()});
}

std::optional<InMemoryKeychainBackend::Item> InMemoryKeychainBackend::item(const KeychainItemQuery& query) const
{
    std::lock_guard lock(mutex_);
    const auto keys = matching(query);
    if (keys.isEmpty())
        return std::nullopt;
    return items_.value(keys.first());
}

int InMemoryKeychainBackend::count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

int InMemoryKeychainBackend::calls(Operation operation) const
{
    std::lock_guard lock(mutex_);
    return calls_.value(operation);
}

// Reads items_ without locking, so the caller must hold mutex_, which is not recursive. Keys come
// in map order: with one account stored in g1 and g2, a query without a group lists g1 first, so
// copyData() reads that one, while update() and remove() act on both.
QList<InMemoryKeychainBackend::Key> InMemoryKeychainBackend::matching(const KeychainItemQuery& query) const
{
    QList<Key> keys;
    for (auto it = items_.constBegin(); it != items_.constEnd(); ++it) {
        const auto& [service, account, group] = it.key();
        if (service == query.service && account == query.account && (!query.accessGroup || *query.accessGroup == group))
            keys.append(it.key());
    }
    return keys;
}

std::optional<qint32> InMemoryKeychainBackend::injected(Operation operation, const QString& account)
{
    // Counted before any status is looked up, so a call answered by an injected status still shows
    // in calls().
    calls_[operation] += 1;
    if (const auto it = itemStatuses_.constFind({operation, account}); it != itemStatuses_.constEnd())
        return *it;
    if (const auto it = statuses_.constFind(operation); it != statuses_.constEnd())
        return *it;
    return std::nullopt;
}

KeychainBackend::CopyResult InMemoryKeychainBackend::copyData(const KeychainItemQuery& query)
{
    std::lock_guard lock(mutex_);
    if (const auto status = injected(Operation::copyData, query.account))
        return {*status, std::nullopt};
    const auto keys = matching(query);
    if (keys.isEmpty())
        return {KeychainStatus::itemNotFound, std::nullopt};
    // Tested after the match, so a missing item still answers itemNotFound.
    if (returnsNoData_)
        return {KeychainStatus::success, std::nullopt};
    return {KeychainStatus::success, items_.value(keys.first()).data};
}

KeychainBackend::AddResult InMemoryKeychainBackend::add(const KeychainItemQuery& query, const QByteArray& data,
                                                        const QString& accessibility)
{
    std::lock_guard lock(mutex_);
    if (const auto status = injected(Operation::add, query.account))
        return {*status, std::nullopt};
    const Key key = keyOf(query, defaultGroup_);
    // Only the full key makes a duplicate: the same account can be added again under another
    // group.
    if (items_.contains(key))
        return {KeychainStatus::duplicateItem, std::nullopt};
    items_.insert(key, Item{data, accessibility});
    return {KeychainStatus::success, query.accessGroup ? query.accessGroup : defaultGroup_};
}

qint32 InMemoryKeychainBackend::update(const KeychainItemQuery& query, const QByteArray& data)
{
    std::lock_guard lock(mutex_);
    if (const auto status = injected(Operation::update, query.account))
        return *status;
    const auto keys = matching(query);
    if (keys.isEmpty())
        return KeychainStatus::itemNotFound;
    // Replaces the data alone; each item keeps its accessibility.
    for (const Key& key : keys)
        items_[key].data = data;
    return KeychainStatus::success;
}

qint32 InMemoryKeychainBackend::remove(const KeychainItemQuery& query)
{
    std::lock_guard lock(mutex_);
    if (const auto status = injected(Operation::remove, query.account))
        return *status;
    const auto keys = matching(query);
    if (keys.isEmpty())
        return KeychainStatus::itemNotFound;
    // The keys are copies, so erasing entries does not disturb this loop.
    for (const Key& key : keys)
        items_.remove(key);
    return KeychainStatus::success;
}

} // namespace halvo
