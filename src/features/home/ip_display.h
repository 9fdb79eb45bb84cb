#pragma once

#include <QString>

namespace halvo {

// The address as the panel shows it: a long IPv6 address is cut to its first four groups.
struct IPDisplay {
    static QString format(const QString& text);
};

} // namespace halvo
