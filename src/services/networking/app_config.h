#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace halvo {

struct BuildSettings;

// The application's fixed configuration: the API base URL (the "HalvoAPIBaseURL" build setting,
// checked once per process) and the addresses of the product's public pages.
struct AppConfig {
    // The base URL; the first read checks it and ends the process when it is missing, not a URL,
    // without a host, or not https.
    static const QUrl& apiBaseURL();
    static const QUrl& supportChatURL();
    static const QUrl& termsURL();
    static const QUrl& acceptableUseURL();
    static const QUrl& privacyURL();
    static QString supportEmail();

    // The check of a raw value: the URL, or none when it must stop the application.
    static std::optional<QUrl> validatedAPIBaseURL(const QString& raw);
    // The checked base URL of these settings; ends the process with `invalidBaseURLMessage` otherwise.
    static QUrl loadAPIBaseURL(const BuildSettings& settings);

    static constexpr const char* invalidBaseURLMessage =
        "HalvoAPIBaseURL missing/invalid, has no host, or is not https — check the `/$()/` escape in Config/Debug or "
        "Config/Release";
};

// The base URL with an endpoint path ("/api/v1/accounts/me") appended after any path prefix.
QUrl appendingPath(const QUrl& base, const QString& path);

} // namespace halvo
