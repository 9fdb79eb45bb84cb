#include "account_routes.h"

#include "fake_service.h"
#include "models/account_key_format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

namespace halvo {

namespace {

using AccountKeyFormat::crockfordNormalize;
using AccountKeyFormat::groupInFours;
using AccountKeyFormat::normalizeAndGroup;

const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");

QString randomCode(int length)
{
    QString code;
    for (int i = 0; i < length; ++i)
        code += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return code;
}

QString randomToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::Id128);
}

std::optional<QByteArray> header(const AccountRoutes::Headers& headers, const char* name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

FakeAnswer json(int status, const QJsonObject& body)
{
    FakeAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return a;
}

FakeAnswer error(int status, const QString& code)
{
    return json(status, code.isEmpty() ? QJsonObject{} : QJsonObject{{QStringLiteral("error"), code}});
}

} // namespace

AccountRoutes::AccountRoutes(const QString& demoKey)
    : demoKey_(demoKey.isEmpty() ? groupInFours(randomCode(16)) : normalizeAndGroup(demoKey))
    , demoAccountId_(QStringLiteral("HV") + randomCode(12))
{
    reset();
}

void AccountRoutes::reset()
{
    accounts_.clear();
    credentials_.clear();
    devices_.clear();
    idempotentBodies_.clear();
    accounts_.insert(crockfordNormalize(demoKey_), Account{demoAccountId_, false});
}

void AccountRoutes::revokeCredentials()
{
    for (auto it = credentials_.begin(); it != credentials_.end(); ++it)
        it.value() = true;
}

bool AccountRoutes::suspendAccount(const QString& keyOrId)
{
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
        if (it.key() == crockfordNormalize(keyOrId) || it->id == keyOrId) {
            it->suspended = true;
            return true;
        }
    }
    return false;
}

std::optional<FakeAnswer> AccountRoutes::answer(const QByteArray& method, const QByteArray& path, const Headers& headers,
                                               const QByteArray& body)
{
    if (method != "POST")
        return std::nullopt;
    if (path == "/api/v1/enroll")
        return enroll();
    if (path == "/api/v1/accounts")
        return createAccount(headers);
    if (path == "/api/v1/auth/login")
        return login(headers, body);
    return std::nullopt;
}

bool AccountRoutes::refusedCredential(const Headers& headers) const
{
    const auto credential = header(headers, "X-Device-Credential");
    if (!credential)
        return false;
    const auto it = credentials_.constFind(QString::fromUtf8(*credential));
    return it == credentials_.constEnd() || it.value();
}

FakeAnswer AccountRoutes::enroll()
{
    const QString credential = randomToken();
    credentials_.insert(credential, false);
    return json(200, {{QStringLiteral("device_credential"), credential}});
}

FakeAnswer AccountRoutes::createAccount(const Headers& headers)
{
    if (refusedCredential(headers))
        return error(401, QStringLiteral("perimeter_denied"));
    const QString idempotencyKey = QString::fromUtf8(header(headers, "Idempotency-Key").value_or(QByteArray()));
    if (idempotencyKey.isEmpty())
        return error(400, {});
    if (const auto it = idempotentBodies_.constFind(idempotencyKey); it != idempotentBodies_.constEnd()) {
        FakeAnswer a = json(201, {});
        a.body = *it;
        return a;
    }
    const QString key = groupInFours(randomCode(16));
    const QString id = QStringLiteral("HV") + randomCode(12);
    accounts_.insert(crockfordNormalize(key), Account{id, false});
    FakeAnswer a = json(201, {{QStringLiteral("account_id"), id}, {QStringLiteral("activation_key"), key}});
    idempotentBodies_.insert(idempotencyKey, a.body);
    return a;
}

FakeAnswer AccountRoutes::login(const Headers& headers, const QByteArray& body)
{
    if (refusedCredential(headers))
        return error(401, QStringLiteral("perimeter_denied"));
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const auto account = accounts_.constFind(crockfordNormalize(request.value(QStringLiteral("activation_key")).toString()));
    if (account == accounts_.constEnd())
        return error(401, {});
    if (account->suspended)
        return error(403, QStringLiteral("account_suspended"));
    // One device per credential; a sign-in without one is a new device each time.
    const auto credential = header(headers, "X-Device-Credential");
    QString deviceId = credential ? devices_.value(QString::fromUtf8(*credential)) : QString();
    if (deviceId.isEmpty()) {
        deviceId = QStringLiteral("dev_") + randomCode(10);
        if (credential)
            devices_.insert(QString::fromUtf8(*credential), deviceId);
    }
    const QJsonObject device{{QStringLiteral("id"), deviceId}, {QStringLiteral("status"), QStringLiteral("active")}};
    return json(200, QJsonObject{{QStringLiteral("access_token"), randomToken()},
                                 {QStringLiteral("account_id"), account->id},
                                 {QStringLiteral("device"), device}});
}

} // namespace halvo
