/*
 * Supplies the application's fixed addresses and refuses to run with a malformed one. The base URL
 * passes from the build settings through validatedAPIBaseURL, and loadAPIBaseURL turns a rejection
 * into a logged message and an abort, so its callers get a checked URL or no return at all. Each
 * URL accessor keeps its result in a local static, so the check runs on first use and later calls
 * return the same object.
 */
#include "services/networking/app_config.h"

#include "shared/build_settings.h"
#include "shared/halvo_log.h"

#include <cstdio>
#include <cstdlib>

namespace halvo {

namespace {

// A page literal that does not parse is a programming error.
QUrl literal(const char* text)
{
    const QUrl url(QString::fromLatin1(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https") {
        std::fprintf(stderr, "invalid page address literal %s\n", text);
        std::abort();
    }
    return url;
}

} // namespace

std::optional<QUrl> AppConfig::validatedAPIBaseURL(const QString& raw)
{
    if (raw.isEmpty())
        return std::nullopt;
    const QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // A text such as "/api" is a valid relative URL, so isValid() alone would let it through.
    if (url.host().isEmpty())
        return std::nullopt;
    if (url.scheme().toLower() != u"https")
        return std::nullopt;
    // Kept as parsed: QUrl stores scheme and host in lower case (neither depends on case), the
    // path prefix with its capitals.
    return url;
}

QUrl AppConfig::loadAPIBaseURL(const BuildSettings& settings)
{
    if (auto url = validatedAPIBaseURL(settings.apiBaseURL))
        return *url;
    HalvoLog::fault(HalvoLog::app(), QString::fromUtf8(invalidBaseURLMessage));
    std::fprintf(stderr, "%s\n", invalidBaseURLMessage);
    // abort() need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

const QUrl& AppConfig::apiBaseURL()
{
    static const QUrl url = loadAPIBaseURL(BuildSettings::live());
    return url;
}

const QUrl& AppConfig::supportChatURL()
{
    static const QUrl url = literal("https://halvo.app/support/chat");
    return url;
}

const QUrl& AppConfig::termsURL()
{
    static const QUrl url = literal("https://halvo.app/terms");
    return url;
}

const QUrl& AppConfig::acceptableUseURL()
{
    static const QUrl url = literal("https://halvo.app/aup");
    return url;
}

const QUrl& AppConfig::privacyURL()
{
    static const QUrl url = literal("https://halvo.app/privacy");
    return url;
}

QString AppConfig::supportEmail()
{
    return QStringLiteral("support@halvo.app");
}

QUrl appendingPath(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString prefix = base.path();
    // A base path "/v2/" with "/api" gives "/v2/api"; without the trimming it would be "/v2//api".
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    // setPath takes decoded text, so a '?' in `path` becomes part of the path and starts no query.
    url.setPath(prefix + (path.startsWith(u'/') ? path : u'/' + path));
    return url;
}

} // namespace halvo
