/*
 * Turns JSON response bodies into account structs, with a different strictness for each. An
 * account without a readable id still decodes, with an empty one, whereas a key change preparation
 * must bring a key.
 */
#include "models/account_models.h"

#include "models/json_reading.h"

namespace halvo {

Account Account::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    Account account;
    account.accountId = Json::string(object.value(QLatin1StringView("account_id"))).value_or(QString());
    account.deviceLimit = Json::integer(object.value(QLatin1StringView("device_limit")));
    return account;
}

KeyChangePreparation KeyChangePreparation::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    KeyChangePreparation preparation;
    preparation.activationKey = Json::requireString(object, QLatin1StringView("activation_key"));
    // A present but empty key is refused too, so a returned preparation always has one.
    if (preparation.activationKey.isEmpty())
        throw DecodingError(QStringLiteral("empty activation_key"));
    preparation.expiresAt = Json::string(object.value(QLatin1StringView("expires_at")));
    return preparation;
}

KeyChangeConfirmation KeyChangeConfirmation::decode(const QByteArray& body)
{
    const QJsonValue top = Json::parse(body);
    KeyChangeConfirmation confirmation;
    // A body such as [] has no fields to look up; it still yields a confirmation, with
    // sessionsTerminated unset.
    if (top.isObject())
        confirmation.sessionsTerminated = Json::integer(top.toObject().value(QLatin1StringView("sessions_terminated")));
    return confirmation;
}

} // namespace halvo
