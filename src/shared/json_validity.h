#pragma once

#include <QByteArrayView>

namespace halvo {

// Decides, without building anything, whether bytes are a JSON text as RFC 8259 defines it (UTF-8,
// an optional byte order mark ignored) that Qt's parser also reads: Qt's limits hold (nesting, numbers
// that would read as infinity or as zero), its leniencies do not (unknown escapes, raw control
// characters, "1." or ".5"). Readers of outside bytes check them here before decoding with Qt.
struct JsonValidity {
    // Containers nested deeper than this fail to parse.
    static constexpr int nestingLimit = 1024;

    // A JSON text whose top level is an object.
    static bool isObjectDocument(QByteArrayView bytes) noexcept;
    // A JSON text of any value, a scalar included.
    static bool isDocument(QByteArrayView bytes) noexcept;
};

} // namespace halvo
