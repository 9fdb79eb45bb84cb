#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvo {

// Saved website passwords: one entry per (web domain, user name). Synchronous and blocking (the
// store may prompt); each call returns 0 or a nonzero error code. Saving replaces the password
// of an entry already saved for that user name; removing an entry that does not exist succeeds.
class WebCredentialStore {
public:
    virtual ~WebCredentialStore() = default;
    virtual int save(const QString& domain, const QString& user, const QString& password) = 0;
    virtual int remove(const QString& domain, const QString& user) = 0;
};

// An item of the Secret Service labelled with the domain, with the attributes domain and user,
// whose secret is the password (libsecret's synchronous calls).
class SecretServiceWebCredentialStore final : public WebCredentialStore {
public:
    explicit SecretServiceWebCredentialStore(QString schemaName);
    ~SecretServiceWebCredentialStore() override;
    static std::shared_ptr<SecretServiceWebCredentialStore> live();

    int save(const QString& domain, const QString& user, const QString& password) override;
    int remove(const QString& domain, const QString& user) override;
    // The saved password, or none (tests of the real store).
    std::optional<QString> lookup(const QString& domain, const QString& user);

private:
    struct Schema;
    std::unique_ptr<Schema> schema_;
};

// In memory, with an injectable failure code.
class InMemoryWebCredentialStore final : public WebCredentialStore {
public:
    int save(const QString& domain, const QString& user, const QString& password) override
    {
        std::lock_guard lock(mutex_);
        if (failure_ != 0)
            return failure_;
        entries_[{domain, user}] = password;
        return 0;
    }
    int remove(const QString& domain, const QString& user) override
    {
        std::lock_guard lock(mutex_);
        if (failure_ != 0)
            return failure_;
        entries_.erase({domain, user});
        return 0;
    }
    std::optional<QString> lookup(const QString& domain, const QString& user) const
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find({domain, user});
        return it == entries_.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void setFailure(int code)
    {
        std::lock_guard lock(mutex_);
        failure_ = code;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, QString> entries_;
    int failure_ = 0;
};

} // namespace halvo
