#pragma once

#include <QByteArrayView>

namespace halvo {

// Decides, without building anything, what QJsonDocument::fromJson decides: whether the bytes parse
// without error into an object. It follows that parser's own leniencies (unknown escapes, raw control
// characters, lone \u surrogates, numbers as Qt reads them) so both always agree.
struct JsonValidity {
    // Containers nested deeper than this fail to parse.
    static constexpr int nestingLimit = 1024;

    static bool isObjectDocument(QByteArrayView bytes) noexcept;
};

} // namespace halvo
