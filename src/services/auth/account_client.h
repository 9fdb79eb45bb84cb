#pragma once

#include "models/account_models.h"
#include "services/auth/authenticated_http_client.h"
#include "services/auth/keychain_client.h"
#include "shared/error_base.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

enum class AccountDeletionErrorCase { outcomeUnknown };

// The deletion may or may not have happened.
class AccountDeletionError : public ErrorBase<AccountDeletionError, AccountDeletionErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "AccountDeletionError";
    static constexpr CaseName<Case> caseNames[] = {{Case::outcomeUnknown, "outcomeUnknown"}};
    static AccountDeletionError outcomeUnknown() { return AccountDeletionError(Case::outcomeUnknown); }
};

enum class ReauthenticationErrorCase { keyRefused };

// The service refused the account key a request proved (403 "reauthentication_failed").
class ReauthenticationError : public ErrorBase<ReauthenticationError, ReauthenticationErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "ReauthenticationError";
    static constexpr CaseName<Case> caseNames[] = {{Case::keyRefused, "keyRefused"}};
    static ReauthenticationError keyRefused() { return ReauthenticationError(Case::keyRefused); }
};

// The signed-in account: read it, delete it, and the two steps of an account-key change. Every
// request goes through the authenticated client; an AuthError it throws passes unchanged.
struct AccountClient {
    std::function<QCoro::Task<Account>(std::stop_token token)> me;
    // `delete` in the service's words; the keyword takes the underscore.
    std::function<QCoro::Task<void>(std::stop_token token)> delete_;
    std::function<QCoro::Task<KeyChangePreparation>(QString key, std::stop_token token)> prepareKeyChange;
    std::function<QCoro::Task<KeyChangeConfirmation>(QString key, std::stop_token token)> confirmKeyChange;

    struct Environment {
        QUrl baseURL;
        AuthenticatedHTTPClient http;
        KeychainClient keychain; // the stored key the deletion proves
    };

    static AccountClient make(Environment environment);
    // Built once per process over the API base URL and the live HTTP and keychain clients.
    static AccountClient liveValue();
    static AccountClient placeholder();
};

// The wait a "key_change_too_soon" answer announces: a whole number of seconds above 0 in
// "Retry-After", spaces and tabs around it allowed; anything else is none.
std::optional<double> keyChangeRetryAfter(const HTTPURLResponse& response);

} // namespace halvo
