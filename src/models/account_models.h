#pragma once

#include "models/simple_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvo {

// The body of the account request. Decoding never fails on a field, only on a top level that is
// not an object.
struct Account {
    QString accountId;
    std::optional<qint64> deviceLimit;

    static Account decode(const QByteArray& body);

    friend bool operator==(const Account&, const Account&) = default;
};

enum class AccountErrorCase { transport, decode };

class AccountError : public SimpleError<AccountError, AccountErrorCase> {
public:
    using SimpleError::SimpleError;
    static AccountError transport() { return AccountError(Case::transport); }
    static AccountError decode() { return AccountError(Case::decode); }
    static const char* caseName(Case value);
};

// The answer to a successful prepare step of an account-key change. `activationKey` is a secret.
struct KeyChangePreparation {
    QString activationKey;
    std::optional<QString> expiresAt;

    static KeyChangePreparation decode(const QByteArray& body);

    friend bool operator==(const KeyChangePreparation&, const KeyChangePreparation&) = default;
};

// The answer to a successful confirm step; any JSON body decodes.
struct KeyChangeConfirmation {
    std::optional<qint64> sessionsTerminated;

    static KeyChangeConfirmation decode(const QByteArray& body);

    friend bool operator==(const KeyChangeConfirmation&, const KeyChangeConfirmation&) = default;
};

class KeyRotationError : public std::exception {
public:
    enum class Case { changedTooRecently, unconfirmed, rateLimited, unreadableResponse };

    static KeyRotationError changedTooRecently(std::optional<double> retryAfter)
    {
        return KeyRotationError(Case::changedTooRecently, retryAfter);
    }
    static KeyRotationError unconfirmed() { return KeyRotationError(Case::unconfirmed); }
    static KeyRotationError rateLimited() { return KeyRotationError(Case::rateLimited); }
    static KeyRotationError unreadableResponse() { return KeyRotationError(Case::unreadableResponse); }

    Case kind() const noexcept { return case_; }
    // Seconds to wait, for `changedTooRecently` only.
    std::optional<double> retryAfter() const noexcept { return retryAfter_; }
    const char* what() const noexcept override;

    friend bool operator==(const KeyRotationError& a, const KeyRotationError& b) noexcept
    {
        return a.case_ == b.case_ && a.retryAfter_ == b.retryAfter_;
    }

private:
    explicit KeyRotationError(Case value, std::optional<double> retryAfter = std::nullopt)
        : case_(value), retryAfter_(value == Case::changedTooRecently ? retryAfter : std::nullopt)
    {
    }

    Case case_;
    std::optional<double> retryAfter_;
};

} // namespace halvo
