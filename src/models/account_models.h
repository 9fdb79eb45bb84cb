#pragma once

#include "shared/error_base.h"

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

class AccountError : public ErrorBase<AccountError, AccountErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "AccountError";
    static constexpr CaseName<Case> caseNames[] = {{Case::transport, "transport"}, {Case::decode, "decode"}};
    static AccountError transport() { return AccountError(Case::transport); }
    static AccountError decode() { return AccountError(Case::decode); }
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

enum class KeyRotationErrorCase { changedTooRecently, unconfirmed, rateLimited, unreadableResponse };

// The payload is the seconds to wait, for `changedTooRecently` only.
class KeyRotationError : public ErrorBase<KeyRotationError, KeyRotationErrorCase, std::optional<double>> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "KeyRotationError";
    static constexpr CaseName<Case> caseNames[] = {{Case::changedTooRecently, "changedTooRecently"},
                                                   {Case::unconfirmed, "unconfirmed"},
                                                   {Case::rateLimited, "rateLimited"},
                                                   {Case::unreadableResponse, "unreadableResponse"}};

    static KeyRotationError changedTooRecently(std::optional<double> retryAfter)
    {
        return KeyRotationError(Case::changedTooRecently, retryAfter);
    }
    static KeyRotationError unconfirmed() { return KeyRotationError(Case::unconfirmed); }
    static KeyRotationError rateLimited() { return KeyRotationError(Case::rateLimited); }
    static KeyRotationError unreadableResponse() { return KeyRotationError(Case::unreadableResponse); }

    std::optional<double> retryAfter() const noexcept { return payload(); }
};

} // namespace halvo
