#include "platform/open_url.h"

#include "shared/halvo_log.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace halvo::OpenURL {

bool isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return !url.host().isEmpty();
    if (scheme != u"mailto")
        return false;
    // Some mail programs attach a local file named in the link; a link from outside may not.
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems()) {
        const QString key = name.toLower();
        if (key == u"attach" || key == u"attachment")
            return false;
    }
    return true;
}

void open(const QUrl& url, const Opener& opener)
{
    if (!isAllowed(url)) {
        // Only the scheme is logged: the rest of a link may carry personal data.
        if (url.scheme().toLower() == u"mailto") {
            HalvoLog::error(HalvoLog::app(), QStringLiteral("openURL: refused — a mailto link may not attach files"));
            return;
        }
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
