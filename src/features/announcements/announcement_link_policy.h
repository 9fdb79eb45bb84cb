#pragma once

#include "models/announcement.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace halvo {

// Which announcement links may be opened: https, no user information, and a host of the
// product's web domain (any subdomain) or this application's own page on the store host.
struct AnnouncementLinkPolicy {
    enum class Refusal { scheme, userinfo, host };

    struct Settings {
        QString webDomain;  // lower case, no trailing full stop
        QString storeHost;  // empty: no store link is trusted
        QString storeAppID; // decimal digits

        // The build's values.
        static const Settings& live();
    };

    static std::optional<Refusal> check(const QUrl& url, const Settings& settings = Settings::live());
    static std::optional<QString> allowedHost(const QUrl& url, const Settings& settings = Settings::live());
    static QString rawValue(Refusal refusal);
    static std::optional<Refusal> refusal(const QString& raw);

    // The action's link when it parses and the policy refuses nothing.
    static std::optional<QUrl> vettedURL(const AnnouncementAction& action, const Settings& settings = Settings::live());
    // The same link text read as the policy reads it (strictly).
    static QUrl parse(const QString& text);
};

} // namespace halvo
