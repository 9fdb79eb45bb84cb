#pragma once

#include "shared/error_base.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace halvo {

// A sing-box configuration as its raw JSON bytes; compared by bytes.
struct SingBoxConfig {
    QByteArray raw;
    friend bool operator==(const SingBoxConfig&, const SingBoxConfig&) = default;
};

enum class SingBoxRewriteFailureCase { malformedConfig, serializationFailed };

// The two failures of the JSON rewrites.
struct SingBoxRewriteFailure : ErrorBase<SingBoxRewriteFailure, SingBoxRewriteFailureCase> {
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "SingBoxRewriteFailure";
    static constexpr CaseName<Case> caseNames[] = {{Case::malformedConfig, "malformedConfig"},
                                                   {Case::serializationFailed, "serializationFailed"}};
};

// Makes every tun inbound use the user-space "gvisor" stack.
struct SingBoxGVisorStack {
    struct Failure : SingBoxRewriteFailure {
        using SingBoxRewriteFailure::SingBoxRewriteFailure;
    };
    static inline const QString stackName = QStringLiteral("gvisor");

    // The input unchanged, byte for byte, when nothing needs to change.
    static QByteArray forceGVisor(const QByteArray& bytes);
    static SingBoxConfig apply(const SingBoxConfig& config);
    // Throws what forceGVisor would, without building the rewritten bytes.
    static void check(const QByteArray& bytes);
    static SingBoxConfig apply(const SingBoxConfig& config, bool when);
};

// Removes what the smart-routing merge adds: managed local rule sets, their direct route rules and
// the engine's cache-file block in the shared container.
struct SingBoxConfigStrip {
    struct Failure : SingBoxRewriteFailure {
        using SingBoxRewriteFailure::SingBoxRewriteFailure;
    };
    struct Stripped {
        SingBoxConfig config;
        QStringList ruleSetPaths;
        friend bool operator==(const Stripped&, const Stripped&) = default;
    };
    static inline const QString directOutbound = QStringLiteral("direct");

    // "cache.db" at the root of this user's container, or "" when there is none.
    static QString cacheFileURL();
    // The same for the user `owner` (the tunnel service names the configuration owner's).
    static QString cacheFileURL(std::uint32_t owner);

    // No value when there was nothing to strip.
    static std::optional<Stripped> apply(const SingBoxConfig& config, const QString& expectedCachePath);
};

} // namespace halvo
