#include "platform/open_url.h"

#include "shared/halvo_log.h"

#include <QDesktopServices>

namespace halvo::OpenURL {

bool isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return !url.host().isEmpty();
    return scheme == u"mailto";
}

void open(const QUrl& url, const Opener& opener)
{
    if (!isAllowed(url)) {
        // Only the scheme is logged: the rest of a link may carry personal data.
        HalvoLog::error(HalvoLog::app(),
                        QStringLiteral("openURL: refused — only https and mailto links are opened, not \"%1\"")
                            .arg(url.scheme().left(32)));
        return;
    }
    opener(url);
}

void open(const QUrl& url)
{
    open(url, [](const QUrl& u) { return QDesktopServices::openUrl(u); });
}

} // namespace halvo::OpenURL
