#pragma once

#include "shared/keychain_backend.h"

#include <QString>

#include <memory>
#include <mutex>

namespace halvo {

// The keychain over the Secret Service of the user's session (GNOME Keyring, KWallet, KeePassXC)
// through libsecret's synchronous calls. Items carry the attributes "service", "account" and, when
// named, "access-group" under one schema; they are stored in the default collection. Linux has no
// access groups of its own, so an add without a group reports none.
class SecretServiceKeychainBackend final : public KeychainBackend {
public:
    // `schemaName` names the schema (and so the items) of this application.
    explicit SecretServiceKeychainBackend(const QString& schemaName);
    ~SecretServiceKeychainBackend() override;

    // The backend of the running application, named after its bundle identifier.
    static std::shared_ptr<SecretServiceKeychainBackend> live();

    CopyResult copyData(const KeychainItemQuery& query) override;
    AddResult add(const KeychainItemQuery& query, const QByteArray& data, const QString& accessibility) override;
    qint32 update(const KeychainItemQuery& query, const QByteArray& data) override;
    qint32 remove(const KeychainItemQuery& query) override;

    // The status number of a libsecret, D-Bus or I/O error (domain quark, code); public for tests.
    static qint32 statusOf(quint32 domain, int code);

private:
    struct Schema;
    CopyResult lookup(const KeychainItemQuery& query);
    qint32 store(const KeychainItemQuery& query, const QByteArray& data);

    std::unique_ptr<Schema> schema_;
    // libsecret's calls are thread-safe; one at a time keeps add's check-then-store whole.
    std::mutex mutex_;
};

} // namespace halvo
