#pragma once

#include <QString>

#include <functional>

namespace halvo {

// Text on the desktop's clipboard. Each write replaces everything that was on it.
struct Pasteboard {
    // The MIME type that tells clipboard managers not to record or show the content.
    static constexpr const char* concealedType = "x-kde-passwordManagerHint";

    // Plain text (the account ID).
    std::function<void(const QString& text)> copy;
    // Plain text, the clipboard cleared first (the diagnostics report).
    std::function<void(const QString& text)> copyUniversal;
    // Plain text marked secret, left out of clipboard histories (the account key).
    std::function<void(const QString& text)> copyConcealed;

    // The application's clipboard (QClipboard); main thread only.
    static Pasteboard liveValue();
    static Pasteboard placeholder();
};

} // namespace halvo
