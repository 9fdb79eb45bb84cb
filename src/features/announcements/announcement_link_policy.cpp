/*
 * Decides whether an announcement's link may be used. vettedURL parses the text strictly and
 * passes it to check, which tests the scheme, then the user information, then the host through
 * allowedHost, and returns the first reason to refuse. The results read in opposite ways: none
 * from check means accepted, none from allowedHost means refused.
 */
#include "announcement_link_policy.h"

#include "shared/build_settings.h"

namespace halvo {

// Built on first use and then kept. The hosts are lowered here because allowedHost lowers only the
// URL's side of the comparison.
const AnnouncementLinkPolicy::Settings& AnnouncementLinkPolicy::Settings::live()
{
    static const Settings settings = [] {
        const BuildSettings& b = BuildSettings::live();
        return Settings{b.webDomain.toLower(), b.storeHost.toLower(), b.storeAppID};
    }();
    return settings;
}

QUrl AnnouncementLinkPolicy::parse(const QString& text)
{
    return QUrl(text, QUrl::StrictMode);
}

std::optional<AnnouncementLinkPolicy::Refusal> AnnouncementLinkPolicy::check(const QUrl& url, const Settings& settings)
{
    if (url.scheme().isEmpty() || url.scheme().toLower() != u"https")
        return Refusal::scheme;
    // QUrl drops an empty user name ("https://@host/"); the authority still shows its "@".
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return Refusal::userinfo;
    if (!allowedHost(url, settings))
        return Refusal::host;
    return std::nullopt;
}

std::optional<QString> AnnouncementLinkPolicy::allowedHost(const QUrl& url, const Settings& settings)
{
    // The ASCII form: an internationalised name compares by its punycode.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    // An empty webDomain refuses every host, the store's included.
    if (host.isEmpty() || settings.webDomain.isEmpty())
        return std::nullopt;
    if (host == settings.webDomain)
        return settings.webDomain;
    // The dot in front keeps the match on a label boundary: for the domain d.test, a.d.test passes
    // and xd.test does not.
    if (host.endsWith(u'.' + settings.webDomain))
        return host;
    if (!settings.storeHost.isEmpty() && !settings.storeAppID.isEmpty() && host == settings.storeHost) {
        // The last path component, a trailing slash aside.
        const QString last = url.path().section(u'/', -1, -1, QString::SectionSkipEmpty);
        // The whole component must match: with the app ID 123, a path ending in /id123 or /id123/
        // passes and /id1234 does not.
        if (last == QStringLiteral("id") + settings.storeAppID)
            return settings.storeHost;
    }
    return std::nullopt;
}

QString AnnouncementLinkPolicy::rawValue(Refusal refusal)
{
    switch (refusal) {
    case Refusal::scheme: return QStringLiteral("scheme");
    case Refusal::userinfo: return QStringLiteral("userinfo");
    case Refusal::host: return QStringLiteral("host");
    }
    return {};
}

std::optional<AnnouncementLinkPolicy::Refusal> AnnouncementLinkPolicy::refusal(const QString& raw)
{
    for (Refusal r : {Refusal::scheme, Refusal::userinfo, Refusal::host}) {
        if (raw == rawValue(r))
            return r;
    }
    return std::nullopt;
}

std::optional<QUrl> AnnouncementLinkPolicy::vettedURL(const AnnouncementAction& action, const Settings& settings)
{
    const QUrl url = parse(action.url);
    if (!url.isValid() || check(url, settings))
        return std::nullopt;
    return url;
}

} // namespace halvo
