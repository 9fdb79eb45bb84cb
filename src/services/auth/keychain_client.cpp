/*
 * Turns reads and writes of named keychain items into the callables of KeychainClient. One shared,
 * immutable Items object does the work, and each callable holds it together with the account name
 * it serves. Backend statuses become KeychainError, while a missing item is an ordinary answer on
 * reading and on removal. Where two items belong together, such as a key and its acknowledgement,
 * the callables change them in an order that leaves no marker describing an item that is not
 * there.
 */
#include "services/auth/keychain_client.h"

#include "models/keychain_error.h"
#include "shared/shared_keychain.h"
#include "shared/unimplemented.h"

#include <QStringEncoder>

namespace halvo {

namespace {

namespace Account = SharedKeychain::Account;

struct Items {
    std::function<std::shared_ptr<KeychainBackend>()> backend;
    QString service;
    // Asked at each call: the live group is probed through the Secret Service, which must not
    // happen where the client is merely made (on the main thread, before the first frame).
    std::function<QString()> accessGroup;

    // Asks for the access group on each call, so a write that turns into an update asks twice.
    KeychainItemQuery query(const char* account) const { return {service, QString::fromLatin1(account), accessGroup()}; }

    std::optional<QString> read(const char* account) const
    {
        // Covers the backend and access-group callables as well: whatever they throw besides
        // KeychainError is turned into unreadableItem, so callers of a read handle one exception
        // type.
        try {
            return SharedKeychain::readString(*backend(), service, QString::fromLatin1(account), accessGroup());
        } catch (const KeychainError&) {
            throw;
        } catch (...) {
            throw KeychainError::unexpectedStatus(KeychainStatus::unreadableItem);
        }
    }

    // Presence alone counts, the text is not compared with the marker. An unreadable item throws
    // instead of passing for a missing one.
    bool exists(const char* account) const { return read(account).has_value(); }

    // Adds first and updates when the item already exists. Writing a key for the second time gives
    // duplicateItem from add, then success from update. Text that cannot be encoded is rejected
    // before the backend is touched.
    void write(const char* account, const QString& text) const
    {
        auto encoder = QStringEncoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        // The explicit QByteArray type matters: encode() converts lazily, so hasError() has
        // nothing to report until the result is materialised. With the Stateless flag a lone high
        // surrogate at the end counts as an error instead of being held back for a next call.
        const QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            throw KeychainError::unexpectedStatus(KeychainStatus::parameterError);
        KeychainBackend& store = *backend();
        qint32 status = store.add(query(account), bytes, SharedKeychain::accessibility()).status;
        // An existing item keeps its accessibility; only its data changes.
        if (status == KeychainStatus::duplicateItem)
            status = store.update(query(account), bytes);
        if (status != KeychainStatus::success)
            throw KeychainError::unexpectedStatus(status);
    }

    // Removing an absent item succeeds, so deletions can be repeated, and a sequence that stopped
    // halfway can be run again from its start.
    void remove(const char* account) const
    {
        const qint32 status = backend()->remove(query(account));
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(status);
    }
};

// Stands for "yes" in the acknowledgement and anonymous items, which are read through exists().
const QString marker = QStringLiteral("1");

} // namespace

// Wraps the fixed group in a callable and hands over to the other overload, so both kinds of
// client behave alike.
KeychainClient KeychainClient::over(std::function<std::shared_ptr<KeychainBackend>()> backend, QString service, QString accessGroup)
{
    return over(std::move(backend), std::move(service), [accessGroup] { return accessGroup; });
}

KeychainClient KeychainClient::over(std::function<std::shared_ptr<KeychainBackend>()> backend, QString service,
                                    std::function<QString()> accessGroup)
{
    // Each closure keeps a reference to this one object, so copies of the client share it and it
    // lives until the last of them is gone.
    const auto items = std::make_shared<const Items>(Items{std::move(backend), std::move(service), std::move(accessGroup)});
    KeychainClient c;
    c.getActivationKey = [items] { return items->read(Account::activationKey); };
    c.setActivationKey = [items](const QString& key) { items->write(Account::activationKey, key); };
    c.deleteActivationKey = [items] { items->remove(Account::activationKey); };
    c.getActivationKeyAcknowledged = [items] { return items->exists(Account::activationKeyAck); };
    c.setActivationKeyAcknowledged = [items] { items->write(Account::activationKeyAck, marker); };
    c.deleteActivationKeyAcknowledged = [items] { items->remove(Account::activationKeyAck); };
    c.getPendingActivationKey = [items] { return items->read(Account::activationKeyPending); };
    c.setPendingActivationKey = [items](const QString& key) {
        items->remove(Account::activationKeyPendingAck);
        items->write(Account::activationKeyPending, key);
    };
    // The acknowledgement goes first: if the second removal fails, what remains is an
    // unacknowledged pending key, not an acknowledgement without its key.
    c.deletePendingActivationKey = [items] {
        items->remove(Account::activationKeyPendingAck);
        items->remove(Account::activationKeyPending);
    };
    c.getPendingActivationKeyAcknowledged = [items] { return items->exists(Account::activationKeyPendingAck); };
    c.setPendingActivationKeyAcknowledged = [items] { items->write(Account::activationKeyPendingAck, marker); };
    c.getDeviceCredential = [items] { return items->read(Account::deviceCredential); };
    // The credential is written before the marker, so a failed write leaves no marker for it. With
    // an account key stored the marker is not touched; the two delete callables below clear an
    // earlier one.
    c.setDeviceCredential = [items](const QString& credential) {
        items->write(Account::deviceCredential, credential);
        std::optional<QString> key;
        try {
            key = items->read(Account::activationKey);
        } catch (const KeychainError&) {
            return; // unknown whether a key is stored: no marker
        }
        if (!key)
            items->write(Account::deviceCredentialAnonymous, marker);
    };
    // Same order as for the pending key: a failure in between leaves a credential without its
    // marker, not a marker on its own.
    c.deleteDeviceCredential = [items] {
        items->remove(Account::deviceCredentialAnonymous);
        items->remove(Account::deviceCredential);
    };
    c.isDeviceCredentialAnonymous = [items] { return items->exists(Account::deviceCredentialAnonymous); };
    c.deleteDeviceCredentialAnonymous = [items] { items->remove(Account::deviceCredentialAnonymous); };
    return c;
}

// The access group is passed as a function, not called here, so making the client does not trigger
// the probe described at Items.
KeychainClient KeychainClient::liveValue()
{
    static const KeychainClient live = over([] { return SharedKeychain::backend(); }, SharedKeychain::service(),
                                            std::function<QString()>(SharedKeychain::accessGroup));
    return live;
}

// With no pending key reported, KeyChange::signInWithStoredKey ends a refusal in invalidKey before
// it would call an unimplemented member of this client.
KeychainClient KeychainClient::placeholder()
{
    constexpr const char* name = "KeychainClient";
    KeychainClient c;
    c.getActivationKey = unimplemented<std::optional<QString>()>(name, "getActivationKey");
    c.setActivationKey = unimplemented<void(const QString&)>(name, "setActivationKey");
    c.deleteActivationKey = unimplemented<void()>(name, "deleteActivationKey");
    c.getActivationKeyAcknowledged = unimplemented<bool()>(name, "getActivationKeyAcknowledged");
    c.setActivationKeyAcknowledged = unimplemented<void()>(name, "setActivationKeyAcknowledged");
    c.deleteActivationKeyAcknowledged = unimplemented<void()>(name, "deleteActivationKeyAcknowledged");
    // The pending key's reads and its deletion are harmless without a keychain.
    c.getPendingActivationKey = [] { return std::optional<QString>(); };
    c.setPendingActivationKey = unimplemented<void(const QString&)>(name, "setPendingActivationKey");
    c.deletePendingActivationKey = [] {};
    c.getPendingActivationKeyAcknowledged = [] { return false; };
    c.setPendingActivationKeyAcknowledged = unimplemented<void()>(name, "setPendingActivationKeyAcknowledged");
    c.getDeviceCredential = unimplemented<std::optional<QString>()>(name, "getDeviceCredential");
    c.setDeviceCredential = unimplemented<void(const QString&)>(name, "setDeviceCredential");
    c.deleteDeviceCredential = unimplemented<void()>(name, "deleteDeviceCredential");
    c.isDeviceCredentialAnonymous = unimplemented<bool()>(name, "isDeviceCredentialAnonymous");
    c.deleteDeviceCredentialAnonymous = unimplemented<void()>(name, "deleteDeviceCredentialAnonymous");
    return c;
}

} // namespace halvo
