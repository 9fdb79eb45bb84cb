#include "services/auth/account_client.h"

#include "models/auth_models.h"
#include "models/keychain_error.h"
#include "models/server_error_code.h"
#include "services/auth/auth_log.h"
#include "services/networking/app_config.h"
#include "services/networking/url_error.h"
#include "shared/unimplemented.h"

#include <QJsonDocument>
#include <QJsonObject>


namespace halvo {

namespace {

using Environment = AccountClient::Environment;
using EnvPtr = std::shared_ptr<const Environment>;

const QString mePath = QStringLiteral("/api/v1/accounts/me");
const QString preparePath = QStringLiteral("/api/v1/accounts/me/rotate-key/prepare");
const QString confirmPath = QStringLiteral("/api/v1/accounts/me/rotate-key/confirm");

const QLoggingCategory& log()
{
    return HalvoLog::auth();
}

std::optional<ServerErrorCode> errorCode(const HTTPResult& answer)
{
    return ServerErrorCodes::fromResponseBody(answer.data);
}

// {"activation_key": key}; the key never reaches a log.
QByteArray reauthenticationBody(const QString& key)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("activation_key"), key}}).toJson(QJsonDocument::Compact);
}

bool isUnheard(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const URLError& e) {
        return e.code == URLError::Code::timedOut || e.code == URLError::Code::networkConnectionLost;
    } catch (...) {
        return false;
    }
}

QCoro::Task<Account> me(EnvPtr env, std::stop_token token)
{
    HTTPResult answer;
    try {
        answer = co_await env->http.request(URLRequest::api(appendingPath(env->baseURL, mePath), "GET"), {}, token);
    } catch (const AuthError&) {
        throw;
    } catch (...) {
        throw AccountError::transport();
    }
    if (answer.response.statusCode < 200 || answer.response.statusCode > 299)
        throw AccountError::transport();
    try {
        co_return Account::decode(answer.data);
    } catch (...) {
        throw AccountError::decode();
    }
}

// The deletion body from the stored key, or none (logged) when there is none to send.
QCoro::Task<std::optional<QByteArray>> deletionBody(EnvPtr env)
{
    const QString context = QStringLiteral("account deletion");
    std::optional<QString> key;
    std::exception_ptr failure;
    try {
        key = co_await onKeychainWorker(env->keychain.getActivationKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const KeychainError& e) {
            HalvoLog::error(
                log(),
                QStringLiteral("auth: %1 — activation key read failed, OSStatus=%2; sent without it").arg(context).arg(e.status()));
        } catch (...) {
            HalvoLog::error(log(), QStringLiteral("auth: %1 — activation key read failed, OSStatus unavailable; sent "
                                                  "without it")
                                       .arg(context));
        }
        co_return std::nullopt;
    }
    if (!key || key->isEmpty()) {
        HalvoLog::notice(log(), QStringLiteral("auth: %1 — no stored activation key; sent without it").arg(context));
        co_return std::nullopt;
    }
    co_return reauthenticationBody(*key);
}

// What the attempts of one deletion said. Written by the attempt observer, which the
// authenticated client calls on the main thread.
struct DeletionAnswers {
    bool accountDeleted = false;
    bool internalError = false;
    bool sessionEnded = false;
    bool accountSuspended = false;
    bool lastAttemptUnheard = false;

    void record(const AttemptResult& result)
    {
        if (const auto* failure = std::get_if<std::exception_ptr>(&result)) {
            lastAttemptUnheard = isUnheard(*failure);
            try {
                std::rethrow_exception(*failure);
            } catch (const AuthError& e) {
                if (e.kind() == AuthError::Case::accountSuspended)
                    accountSuspended = true;
            } catch (...) {
            }
            return;
        }
        const HTTPResult& answer = std::get<HTTPResult>(result);
        const int status = answer.response.statusCode;
        lastAttemptUnheard = status == 502 || status == 504;
        const auto code = errorCode(answer);
        if (status == 401) {
            if (code == ServerErrorCode::sessionSuperseded || code == ServerErrorCode::sessionTerminated
                || code == ServerErrorCode::sessionRevokedKeyRotated)
                sessionEnded = true;
            else if (code == ServerErrorCode::accountDeleted)
                accountDeleted = true;
        } else if (status == 403 && code == ServerErrorCode::accountSuspended) {
            accountSuspended = true;
        } else if (status == 500) {
            internalError = true;
        }
    }
};

QCoro::Task<void> deleteAccount(EnvPtr env, std::stop_token token)
{
    const std::optional<QByteArray> body = co_await deletionBody(env);
    const URLRequest request = URLRequest::api(appendingPath(env->baseURL, mePath), "DELETE", body);
    const auto answers = std::make_shared<DeletionAnswers>();
    RequestOptions options;
    options.attemptObserver = [answers](const AttemptResult& result) { answers->record(result); };

    std::optional<HTTPResult> answer;
    std::exception_ptr failure;
    try {
        answer = co_await env->http.request(request, options, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (answer)
        answers->record(*answer);
    else
        answers->record(failure);

    if (answer && answer->response.statusCode == 204)
        co_return;
    if (answers->accountDeleted) {
        HalvoLog::notice(
            log(), QStringLiteral("auth: account deletion — 401 account_deleted on the DELETE, counted as the 204 (T-AUTH-38)"));
        co_return;
    }
    if (answers->accountSuspended) {
        HalvoLog::notice(log(), QStringLiteral("auth: account deletion — refused, the account is suspended (T-AUTH-41)"));
        throw AuthError::accountSuspended();
    }
    if (answers->internalError && !answers->sessionEnded) {
        HalvoLog::error(log(), QStringLiteral("auth: account deletion — outcome unknown, an attempt answered 500 (T-AUTH-38)"));
        throw AccountDeletionError::outcomeUnknown();
    }
    if (answers->lastAttemptUnheard) {
        HalvoLog::error(
            log(),
            QStringLiteral("auth: account deletion — outcome unknown, the last attempt got no answer from the origin (T-AUTH-40)"));
        throw AccountDeletionError::outcomeUnknown();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AuthError&) {
            throw;
        } catch (...) {
            throw AccountError::transport();
        }
    }
    if (answer->response.statusCode == 403 && errorCode(*answer) == ServerErrorCode::reauthenticationFailed) {
        HalvoLog::notice(log(),
                         QStringLiteral("auth: account deletion — 403 reauthentication_failed, nothing deleted (T-AUTH-42)"));
        throw ReauthenticationError::keyRefused();
    }
    throw AccountError::transport();
}

// Sends one step of a key change; throws what the step cannot answer itself.
QCoro::Task<HTTPResult> sendKeyChangeStep(EnvPtr env, QString step, QString path, QString key, std::stop_token token)
{
    const URLRequest request = URLRequest::api(appendingPath(env->baseURL, path), "POST", reauthenticationBody(key));
    std::optional<HTTPResult> answer;
    std::exception_ptr failure;
    try {
        answer = co_await env->http.request(request, {}, token);
    } catch (const AuthError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString number = QStringLiteral("n/a");
        try {
            std::rethrow_exception(failure);
        } catch (const URLError& e) {
            number = QString::number(e.number());
        } catch (...) {
        }
        HalvoLog::error(log(), QStringLiteral("auth: key change %1 — no response, URLError %2").arg(step, number));
        throw KeyRotationError::unconfirmed();
    }
    HalvoLog::notice(log(), QStringLiteral("auth: key change %1 — HTTP %2").arg(step).arg(answer->response.statusCode));
    co_return *answer;
}

// The 403 verdicts both steps share.
[[noreturn]] void throwForbidden(const HTTPResult& answer)
{
    const auto code = errorCode(answer);
    if (code == ServerErrorCode::accountSuspended)
        throw AuthError::accountSuspended();
    if (code == ServerErrorCode::reauthenticationFailed)
        throw ReauthenticationError::keyRefused();
    throw KeyRotationError::unconfirmed();
}

QCoro::Task<KeyChangePreparation> prepareKeyChange(EnvPtr env, QString key, std::stop_token token)
{
    const HTTPResult answer = co_await sendKeyChangeStep(env, QStringLiteral("prepare"), preparePath, key, token);
    switch (answer.response.statusCode) {
    case 429:
        if (errorCode(answer) == ServerErrorCode::keyChangeTooSoon)
            throw KeyRotationError::changedTooRecently(keyChangeRetryAfter(answer.response));
        throw KeyRotationError::rateLimited();
    case 403: throwForbidden(answer);
    case 200: try { co_return KeyChangePreparation::decode(answer.data);
        } catch (...) {
            HalvoLog::error(log(), QStringLiteral("auth: key change prepare — 200 without a readable key"));
            throw KeyRotationError::unreadableResponse();
        }
    default: throw KeyRotationError::unconfirmed();
    }
}

QCoro::Task<KeyChangeConfirmation> confirmKeyChange(EnvPtr env, QString key, std::stop_token token)
{
    const HTTPResult answer = co_await sendKeyChangeStep(env, QStringLiteral("confirm"), confirmPath, key, token);
    switch (answer.response.statusCode) {
    case 429: throw KeyRotationError::rateLimited();
    case 403: throwForbidden(answer);
    case 200: {
        // Every 200 is committed; a body that does not decode only loses the count.
        KeyChangeConfirmation confirmation;
        try {
            confirmation = KeyChangeConfirmation::decode(answer.data);
        } catch (...) {
        }
        const QString count = confirmation.sessionsTerminated ? QString::number(*confirmation.sessionsTerminated)
                                                              : QStringLiteral("absent");
        HalvoLog::notice(log(), QStringLiteral("auth: key change confirm — committed, sessions_terminated=%1").arg(count));
        co_return confirmation;
    }
    default: throw KeyRotationError::unconfirmed();
    }
}

bool isTrimmed(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

std::optional<double> keyChangeRetryAfter(const HTTPURLResponse& response)
{
    const auto raw = response.value("Retry-After");
    if (!raw)
        return std::nullopt;
    QString text = QString::fromUtf8(*raw);
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    text = text.mid(begin, end - begin);
    const qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds <= 0)
        return std::nullopt;
    return double(seconds);
}

AccountClient AccountClient::make(Environment environment)
{
    const auto env = std::make_shared<const Environment>(std::move(environment));
    AccountClient client;
    client.me = [env](std::stop_token token) { return halvo::me(env, std::move(token)); };
    client.delete_ = [env](std::stop_token token) { return deleteAccount(env, std::move(token)); };
    client.prepareKeyChange = [env](QString key, std::stop_token token) {
        return halvo::prepareKeyChange(env, std::move(key), std::move(token));
    };
    client.confirmKeyChange = [env](QString key, std::stop_token token) {
        return halvo::confirmKeyChange(env, std::move(key), std::move(token));
    };
    return client;
}

AccountClient AccountClient::liveValue()
{
    static const AccountClient client = make(
        Environment{AppConfig::apiBaseURL(), AuthenticatedHTTPClient::liveValue(), KeychainClient::liveValue()});
    return client;
}

AccountClient AccountClient::placeholder()
{
    AccountClient client;
    client.me = unimplemented<QCoro::Task<Account>(std::stop_token)>("AccountClient", "me");
    client.delete_ = unimplemented<QCoro::Task<void>(std::stop_token)>("AccountClient", "delete");
    client.prepareKeyChange = unimplemented<QCoro::Task<KeyChangePreparation>(QString, std::stop_token)>("AccountClient",
                                                                                                         "prepareKeyChange");
    client.confirmKeyChange = unimplemented<QCoro::Task<KeyChangeConfirmation>(QString, std::stop_token)>("AccountClient",
                                                                                                          "confirmKeyChange");
    return client;
}

} // namespace halvo
