/*
 * Answers the account routes from tables in memory, so that one request changes what later ones
 * get. answer() sends paths under the account to signedIn(), which vets the credential, token and
 * account before it acts, and the other known paths to enrolment, sign-up and sign-in. Accounts
 * are stored under their normalised key, which changes, while sessions refer to them by id, which
 * does not. Sessions that end stay in their table with the code to answer, so a client learns why
 * its token stopped working. Further methods play events from outside, such as a key change on
 * another device, on the same tables.
 */
#include "account_routes.h"

#include "fake_service.h"
#include "models/account_key_format.h"

#include <QDateTime>
#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

namespace halvo {

namespace {

using AccountKeyFormat::crockfordNormalize;
using AccountKeyFormat::groupInFours;
using AccountKeyFormat::normalizeAndGroup;

// 32 symbols, without I, L, O and U, which are easily misread or left out of Crockford's base 32.
const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");

// The upper bound given to bounded() is exclusive, so each index from 0 to 31 can come up and none
// runs past the end.
QString randomCode(int length)
{
    QString code;
    for (int i = 0; i < length; ++i)
        code += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return code;
}

// Two random UUIDs, the first with dashes (36 characters) and the second without (32): 68
// characters, with no space that could upset the header they travel in.
QString randomToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::Id128);
}

// Header names match in any case and the first match wins. An absent header gives none, which
// callers tell apart from one that is present but empty.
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

// An empty code gives the body {} for refusals that carry no error name, such as a sign-in with an
// unknown key.
FakeAnswer error(int status, const QString& code)
{
    return json(status, code.isEmpty() ? QJsonObject{} : QJsonObject{{QStringLiteral("error"), code}});
}

FakeAnswer noContent()
{
    FakeAnswer a;
    a.status = 204;
    return a;
}

// A negative offset gives a time in the past: -86400 * 7 is a week ago.
QString nowText(qint64 addSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(addSeconds).toString(Qt::ISODate);
}

// The key a request offers as proof, normalised so that it compares directly with the keys of
// accounts_. A body that is not a JSON object, or has no such field, counts as an empty key text
// rather than as a failure of its own.
QString provenKey(const QByteArray& body)
{
    return crockfordNormalize(QJsonDocument::fromJson(body).object().value(QStringLiteral("activation_key")).toString());
}

const QByteArray mePath = "/api/v1/accounts/me";
const QByteArray devicesPrefix = "/api/v1/accounts/me/devices/";
constexpr qint64 keyChangeIntervalMs = 3600 * 1000;
constexpr int maxLabelLength = 64;

} // namespace

// The demo key and id are chosen once, before reset() uses them, so they stay the same through
// later resets. demoKey_ holds the grouped form to show; the table gets the normalised one.
AccountRoutes::AccountRoutes(const QString& demoKey)
    : demoKey_(demoKey.isEmpty() ? groupInFours(randomCode(16)) : normalizeAndGroup(demoKey)),
      demoAccountId_(QStringLiteral("HV") + randomCode(12))
{
    reset();
}

// All five tables go together, since they refer to each other: a session left behind would name an
// account that is gone. Credentials issued before count as unknown afterwards and are refused. The
// demo account starts with no key change on record, so its first prepare is not held back by the
// interval.
void AccountRoutes::reset()
{
    accounts_.clear();
    credentials_.clear();
    devices_.clear();
    idempotentBodies_.clear();
    sessions_.clear();
    Account demo{demoAccountId_};
    demo.devices = {
        Device{QStringLiteral("dev_demo_laptop"), QStringLiteral("Work laptop"), QStringLiteral("linux"), nowText(-86400 * 30)},
        Device{QStringLiteral("dev_demo_phone"), QStringLiteral("Phone"), QStringLiteral("android"), nowText(-86400 * 7)}};
    accounts_.insert(crockfordNormalize(demoKey_), demo);
}

// Sets a flag and leaves the entries in place: a removed token would be answered as invalid, not
// as expired. Later sign-ins make fresh sessions without the flag.
void AccountRoutes::expireTokens()
{
    for (Session& session : sessions_)
        session.expired = true;
}

// A scan, because the table is indexed by key and a session knows just the id. Empty means that
// the account is gone.
QString AccountRoutes::keyOfAccount(const QString& accountId) const
{
    for (auto it = accounts_.constBegin(); it != accounts_.constEnd(); ++it)
        if (it->id == accountId)
            return it.key();
    return {};
}

// Marks sessions rather than removing them. One that has already ended keeps its first code and is
// not counted again. An empty `deviceId` means all devices, and an empty `except` spares none, as
// no token is empty.
int AccountRoutes::endSessions(const QString& accountId, const QString& code, const QString& except, const QString& deviceId)
{
    int ended = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->accountId != accountId || it.key() == except || !it->endedCode.isEmpty())
            continue;
        if (!deviceId.isEmpty() && it->deviceId != deviceId)
            continue;
        it->endedCode = code;
        ++ended;
    }
    return ended;
}

// Revoked entries stay with the value true; credentials enrolled later come in as false and work.
void AccountRoutes::revokeCredentials()
{
    for (auto it = credentials_.begin(); it != credentials_.end(); ++it)
        it.value() = true;
}

// A key may be given in any form that normalises to the stored one, but an id must match exactly.
QString AccountRoutes::findAccount(const QString& keyOrId) const
{
    for (auto it = accounts_.constBegin(); it != accounts_.constEnd(); ++it)
        if (it.key() == crockfordNormalize(keyOrId) || it->id == keyOrId)
            return it.key();
    return {};
}

// Sessions are left as they are: sessionRefusal() reads this flag at each request and login() at
// each sign-in, both answering 403.
bool AccountRoutes::suspendAccount(const QString& keyOrId)
{
    const QString key = findAccount(keyOrId);
    if (key.isEmpty())
        return false;
    accounts_[key].suspended = true;
    return true;
}

QString AccountRoutes::changeKeyElsewhere(const QString& keyOrId)
{
    const QString key = findAccount(keyOrId);
    if (key.isEmpty())
        return {};
    // The account moves to a new entry because its key is the table's index. Its id, devices and
    // suspension move with it.
    Account account = accounts_.take(key);
    const QString fresh = groupInFours(randomCode(16));
    account.committedKey = crockfordNormalize(fresh);
    // Drops a key prepared earlier, so that a confirm with it fails after this change.
    account.pendingKey.clear();
    // Not held back by the interval itself, but it starts one: a prepare within the next hour gets
    // 429.
    account.changedAtMs = QDateTime::currentMSecsSinceEpoch();
    accounts_.insert(account.committedKey, account);
    endSessions(account.id, QStringLiteral("session_revoked_key_rotated"));
    return fresh;
}

bool AccountRoutes::deleteAccountElsewhere(const QString& keyOrId)
{
    const QString key = findAccount(keyOrId);
    if (key.isEmpty())
        return false;
    // The id is taken from the removed entry, since sessions can be found by id alone.
    const QString accountId = accounts_.take(key).id;
    endSessions(accountId, QStringLiteral("account_deleted"));
    return true;
}

std::optional<FakeAnswer> AccountRoutes::answer(const QByteArray& method, const QByteArray& path, const Headers& headers,
                                                const QByteArray& body)
{
    // The slash keeps a longer name with the same start, such as /api/v1/accounts/menu, from
    // counting as an account path.
    if (path == mePath || path.startsWith(mePath + '/'))
        return signedIn(method, path, headers, body);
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

// A request without the header is not refused. One that carries it must name an issued credential
// that is still marked false.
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

// The Idempotency-Key is required. The first answer's body is kept under it, so a retry after a
// lost answer gets the same id and key with 201 and makes no second account.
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

// Checks run in order: credential, key, suspension. An unknown key gives 401 with no code, a
// suspended account 403. Earlier sessions of the account stay good, and each sign-in adds a new
// token.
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
    Account& signedInAccount = accounts_[account.key()];
    // The credential's device id is remembered apart from the accounts, so it can be missing from
    // this one: at a first sign-in to a second account, or after the device was removed. It is
    // then listed again under the same id, with the default label.
    const bool known = std::any_of(signedInAccount.devices.cbegin(), signedInAccount.devices.cend(),
                                   [&](const Device& d) { return d.id == deviceId; });
    if (!known) {
        const QString platform = request.value(QStringLiteral("platform")).toString();
        signedInAccount.devices.append(Device{deviceId, QStringLiteral("This computer"), platform, nowText()});
    }
    const QString accessToken = randomToken();
    sessions_.insert(accessToken, Session{signedInAccount.id, deviceId});
    const QJsonObject device{{QStringLiteral("id"), deviceId}, {QStringLiteral("status"), QStringLiteral("active")}};
    return json(200, QJsonObject{{QStringLiteral("access_token"), accessToken},
                                 {QStringLiteral("account_id"), signedInAccount.id},
                                 {QStringLiteral("device"), device}});
}

// Unserved methods and paths are sorted out first and give none, whatever the token; a refusal is
// given just for routes that exist here.
std::optional<FakeAnswer> AccountRoutes::signedIn(const QByteArray& method, const QByteArray& path, const Headers& headers,
                                                  const QByteArray& body)
{
    const bool me = path == mePath && (method == "GET" || method == "DELETE");
    const bool keyChange = method == "POST" && (path == mePath + "/rotate-key/prepare" || path == mePath + "/rotate-key/confirm");
    const bool devices = method == "GET" && path == mePath + "/devices";
    const bool device = (method == "PATCH" || method == "DELETE") && path.startsWith(devicesPrefix)
                     && path.size() > devicesPrefix.size();
    if (!me && !keyChange && !devices && !device)
        return std::nullopt;

    if (auto refusal = sessionRefusal(headers))
        return refusal;
    // sessionRefusal() has already found the token, its session and its account, so the lookups
    // below cannot come back empty. The 7 skips "Bearer ".
    const QString token = QString::fromUtf8(header(headers, "Authorization").value_or(QByteArray()).mid(7));
    const auto session = sessions_.find(token);
    const QString key = keyOfAccount(session->accountId);

    if (me && method == "GET")
        return json(200, {{QStringLiteral("account_id"), session->accountId}, {QStringLiteral("device_limit"), 5}});
    if (me)
        return deleteAccount(key, *session, body);
    if (path.endsWith("/prepare"))
        return prepareKeyChange(key, body);
    if (keyChange)
        return confirmKeyChange(key, token, body);
    if (devices)
        return listDevices(key, *session);
    // The id arrives percent-encoded in the path and is decoded before it is compared with the
    // stored ids.
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(devicesPrefix.size())));
    return changeDevice(method, key, *session, id, body);
}

// The order decides which code a client sees when several apply: a token both ended and expired
// reports why it ended, and a bad credential hides everything about the token.
std::optional<FakeAnswer> AccountRoutes::sessionRefusal(const Headers& headers) const
{
    if (refusedCredential(headers))
        return error(401, QStringLiteral("perimeter_denied"));
    const QByteArray authorization = header(headers, "Authorization").value_or(QByteArray());
    // The scheme is matched with its exact case, and a size of 7 is the scheme with no token after
    // it.
    if (!authorization.startsWith("Bearer ") || authorization.size() == 7)
        return error(401, QStringLiteral("token_missing"));
    const auto session = sessions_.constFind(QString::fromUtf8(authorization.mid(7)));
    if (session == sessions_.constEnd())
        return error(401, QStringLiteral("token_invalid"));
    if (!session->endedCode.isEmpty())
        return error(401, session->endedCode);
    if (session->expired)
        return error(401, QStringLiteral("token_expired"));
    const QString key = keyOfAccount(session->accountId);
    if (key.isEmpty())
        return error(401, QStringLiteral("account_deleted"));
    if (accounts_.value(key).suspended)
        return error(403, QStringLiteral("account_suspended"));
    return std::nullopt;
}

// The token alone is not enough: the body must prove the current key. The caller's own session
// ends too, so its next request gets 401 "account_deleted".
FakeAnswer AccountRoutes::deleteAccount(const QString& key, Session& session, const QByteArray& body)
{
    if (provenKey(body) != key)
        return error(403, QStringLiteral("reauthentication_failed"));
    const QString accountId = session.accountId;
    accounts_.remove(key);
    endSessions(accountId, QStringLiteral("account_deleted"));
    return noContent();
}

FakeAnswer AccountRoutes::prepareKeyChange(const QString& key, const QByteArray& body)
{
    Account& account = accounts_[key];
    if (provenKey(body) != key)
        return error(403, QStringLiteral("reauthentication_failed"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // -1 marks an account whose key was never changed, which may prepare at once.
    if (account.changedAtMs >= 0 && now - account.changedAtMs < keyChangeIntervalMs) {
        FakeAnswer a = error(429, QStringLiteral("key_change_too_soon"));
        // Rounded up to whole seconds, so a client that waits this long is not early. With 600,500
        // ms gone, 2,999,500 are left, and (2,999,500 + 999) / 1000 gives 3000.
        const qint64 wait = (keyChangeIntervalMs - (now - account.changedAtMs) + 999) / 1000;
        a.headers.append({"Retry-After", QByteArray::number(wait)});
        return a;
    }
    const QString pending = groupInFours(randomCode(16));
    // The current key keeps working until the confirm. A second prepare overwrites this one, and
    // the key it gave out can no longer be confirmed.
    account.pendingKey = crockfordNormalize(pending);
    return json(200, {{QStringLiteral("activation_key"), pending}, {QStringLiteral("expires_at"), nowText(3600)}});
}

// Here the body must prove the new key, not the current one, which shows that the client received
// it.
FakeAnswer AccountRoutes::confirmKeyChange(const QString& key, const QString& token, const QByteArray& body)
{
    const QString proven = provenKey(body);
    Account account = accounts_.value(key);
    // A repeated confirm (its first answer lost) finds the change already committed.
    if (!account.committedKey.isEmpty() && proven == key && account.committedKey == key)
        return json(200, {{QStringLiteral("sessions_terminated"), 0}});
    if (account.pendingKey.isEmpty() || proven != account.pendingKey)
        return error(403, QStringLiteral("reauthentication_failed"));
    return json(200, {{QStringLiteral("sessions_terminated"), commit(key, token)}});
}

// The account must have a prepared key, which both callers check first; without one it would be
// stored under an empty key.
int AccountRoutes::commit(const QString& key, const QString& keptToken)
{
    // `key` may refer to the table's own entry, as it does from commitKeyChange(), so it must not
    // be read after this removal.
    Account account = accounts_.take(key);
    account.committedKey = account.pendingKey;
    account.pendingKey.clear();
    account.changedAtMs = QDateTime::currentMSecsSinceEpoch();
    accounts_.insert(account.committedKey, account);
    return endSessions(account.id, QStringLiteral("session_revoked_key_rotated"), keptToken);
}

// Takes the place of a confirm whose answer was lost, but spares no session, as there is no
// calling token. It must return right after commit(), which changes the table under the iterator.
bool AccountRoutes::commitKeyChange(const QString& keyOrId)
{
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
        if ((it.key() == crockfordNormalize(keyOrId) || it->id == keyOrId) && !it->pendingKey.isEmpty()) {
            commit(it.key(), {});
            return true;
        }
    }
    return false;
}

FakeAnswer AccountRoutes::listDevices(const QString& key, const Session& session)
{
    QJsonArray list;
    // No last use is tracked, so "last_seen_at" repeats the creation time. The current device is
    // the one the calling session signed in with.
    for (const Device& d : accounts_.value(key).devices)
        list.append(QJsonObject{{QStringLiteral("id"), d.id},
                                {QStringLiteral("label"), d.label},
                                {QStringLiteral("platform"), d.platform},
                                {QStringLiteral("status"), QStringLiteral("active")},
                                {QStringLiteral("created_at"), d.createdAt},
                                {QStringLiteral("last_seen_at"), d.createdAt},
                                {QStringLiteral("is_current"), d.id == session.deviceId},
                                {QStringLiteral("counts_toward_limit"), true}});
    return json(200, {{QStringLiteral("devices"), list}, {QStringLiteral("device_limit"), 5}});
}

FakeAnswer AccountRoutes::changeDevice(const QByteArray& method, const QString& key, const Session& session, const QString& id,
                                       const QByteArray& body)
{
    QList<Device>& devices = accounts_[key].devices;
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
    if (device == devices.end())
        return error(404, QStringLiteral("not_found"));
    if (method == "PATCH") {
        const QString label = QJsonDocument::fromJson(body).object().value(QStringLiteral("label")).toString();
        // Labels of 1 to 64 UTF-16 units pass; a missing or non-text label reads as empty and gets
        // 422.
        if (label.isEmpty() || label.size() > maxLabelLength)
            return error(422, {});
        device->label = label;
        return json(200, {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}});
    }
    devices.erase(device);
    const QString accountId = session.accountId;
    const bool own = session.deviceId == id;
    // Sessions on this device alone end; the account's others go on. The demo devices have no
    // session, so removing one ends none.
    endSessions(accountId, QStringLiteral("session_terminated"), {}, id);
    // Removing the device one is calling from ends the calling session too, so the answer is that
    // session's 401 instead of 204. The device is gone in both cases.
    if (own)
        return error(401, QStringLiteral("session_terminated"));
    return noContent();
}

} // namespace halvo
