// The validator that spares put a full parse must accept exactly what QJsonDocument accepts as an
// object document, on any bytes.
#include "shared/json_validity.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const bool parsed = error.error == QJsonParseError::NoError && doc.isObject();
    if (halvo::JsonValidity::isObjectDocument(bytes) != parsed) {
        std::fprintf(stderr, "validator says %d, QJsonDocument says %d (%s)\n", !parsed, parsed,
                     qPrintable(error.errorString()));
        std::abort();
    }
    return 0;
}
