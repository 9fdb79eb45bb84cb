#pragma once

#include <QString>
#include <QStringList>

namespace halvo {

// The values a build compiles in (config/Debug, config/Release). Code that needs one reads
// BuildSettings::live() unless a caller hands it another value; tests build their own.
struct BuildSettings {
    QString bundleIdentifier;
    QString displayName;
    QString shortVersion;
    QString buildVersion;
    QString apiBaseURL;          // the "HalvoAPIBaseURL" value
    QStringList pinnedKeyHashes; // base64 SHA-256 of SubjectPublicKeyInfo
    QString rulesHost;           // where the smart-routing lists come from
    QString webDomain;
    // The store pages announcement links may lead to; empty where there is no store (every store link is refused).
    QString storeHost;
    QString storeAppID;
    QString keychainService;
    QString teamIdentifier;
    QByteArray accountHashLabel; // 26 printable ASCII characters
    QString platformName;        // the platform name sent to the service

    // The compiled-in values. A development build also honours HALVO_API_BASE_URL,
    // HALVO_PINNED_KEY_HASHES (semicolon-separated) and HALVO_RULES_HOST (a host, with a port if
    // need be) so that it can reach the local stand-in;
    // a release build ignores the environment.
    static const BuildSettings& live();
    static BuildSettings compiled();

    friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

} // namespace halvo
