#pragma once

#include <QUrl>

#include <functional>

namespace halvo {

// Opens a link in the user's default handler (a browser, the mail client). Links come from the
// service's announcements too, so only https and mailto links are opened: a file or a custom
// scheme could start a program.
namespace OpenURL {

using Opener = std::function<bool(const QUrl&)>;

bool isAllowed(const QUrl& url);
// Fire and forget: whether the desktop opened it is not reported.
void open(const QUrl& url);
// The same through another opener (tests).
void open(const QUrl& url, const Opener& opener);

} // namespace OpenURL

} // namespace halvo
