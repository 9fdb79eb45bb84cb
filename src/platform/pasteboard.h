#pragma once

#include <QString>

namespace halvo {

// Text on the desktop's clipboard. Each write replaces everything that was on it.
namespace Pasteboard {

// The MIME type that tells clipboard managers not to record or show the content.
inline constexpr const char* concealedType = "x-kde-passwordManagerHint";

// Plain text (the account ID).
void copy(const QString& text);
// Plain text, the clipboard cleared first (the diagnostics report).
void copyUniversal(const QString& text);
// Plain text marked secret, left out of clipboard histories (the account key).
void copyConcealed(const QString& text);

} // namespace Pasteboard

} // namespace halvo
