#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace halvo::test {

// A child process that answers commands with one JSON line each, carrying the command's "id":
// the answer to `id` among the lines in `output`, which loses them up to it; none while it has not
// come yet.
inline std::optional<QJsonObject> takeReply(QByteArray& output, qint64 id)
{
    qsizetype newline;
    while ((newline = output.indexOf('\n')) >= 0) {
        const QJsonObject reply = QJsonDocument::fromJson(output.left(newline)).object();
        output.remove(0, newline + 1);
        if (reply.value(QStringLiteral("id")).toInteger() == id)
            return reply;
    }
    return std::nullopt;
}

} // namespace halvo::test
