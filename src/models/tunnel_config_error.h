#pragma once

#include "models/simple_error.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace halvo {

enum class SingBoxConfigMergeErrorCase { malformedConfig, serializationFailed, directTagConflict };

// The smart-routing merge failed.
class SingBoxConfigMergeError : public SimpleError<SingBoxConfigMergeError, SingBoxConfigMergeErrorCase> {
public:
    using SimpleError::SimpleError;
    static SingBoxConfigMergeError malformedConfig() { return SingBoxConfigMergeError(Case::malformedConfig); }
    static SingBoxConfigMergeError serializationFailed() { return SingBoxConfigMergeError(Case::serializationFailed); }
    static SingBoxConfigMergeError directTagConflict() { return SingBoxConfigMergeError(Case::directTagConflict); }
    static const char* caseName(Case value);
};

// A server configuration that breaks the validator's rules. The payload is the offending type,
// key or level as found in the server's configuration; `description()` never carries it raw.
class SingBoxConfigValidationError : public std::exception {
public:
    enum class Case {
        disallowedOutboundType,
        disallowedEndpointType,
        disallowedInboundType,
        disallowedExperimentalKey,
        disallowedCacheFileKey,
        disallowedLogKey,
        disallowedLogLevel,
        disallowedRootKey,
        caseFoldedKeyTwin,
        malformedConfig,
        missingOrInvalidFinal,
        finalNotProxy,
        missingTunInbound,
        cacheFileOutsideAppGroup,
    };

    // For the nine payload cases; the payload is ignored for the others.
    SingBoxConfigValidationError(Case value, QString payload = {});

    Case kind() const noexcept { return case_; }
    const QString& payload() const noexcept { return payload_; }
    bool hasPayload() const noexcept { return hasPayload(case_); }
    static bool hasPayload(Case value) noexcept { return value <= Case::caseFoldedKeyTwin; }

    // The case name and, for the payload cases, the sanitised payload in parentheses; safe to log.
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    // At most 32 of the payload's ASCII letters, digits and "_-.[]<>", with "[trimmed]" appended
    // when anything was dropped or cut.
    static QString sanitize(const QString& payload);
    static const char* caseName(Case value);

    friend bool operator==(const SingBoxConfigValidationError& a, const SingBoxConfigValidationError& b) noexcept
    {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    Case case_;
    QString payload_;
    std::string what_;
};

// The tunnel-configuration request failed.
class TunnelConfigError : public std::exception {
public:
    enum class Case {
        rateLimited,
        nodeUnavailable,
        nodeFull,
        noNodesAvailable,
        serviceUnavailable,
        deviceOverCap,
        platformCannotTunnel,
        transport,
        decode,
        invalidConfig,
    };

    explicit TunnelConfigError(Case value) noexcept : case_(value) {}
    // `retryAfter`: seconds the response's Retry-After asks for; absent when it gives none.
    static TunnelConfigError rateLimited(std::optional<double> retryAfter)
    {
        TunnelConfigError error(Case::rateLimited);
        error.retryAfter_ = retryAfter;
        return error;
    }

    Case kind() const noexcept { return case_; }
    std::optional<double> retryAfter() const noexcept { return retryAfter_; }
    const char* what() const noexcept override { return caseName(case_); }
    static const char* caseName(Case value);

private:
    Case case_;
    std::optional<double> retryAfter_;
};

} // namespace halvo
