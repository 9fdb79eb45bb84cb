#pragma once

#include "shared/error_base.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace halvo {

enum class SingBoxConfigMergeErrorCase { malformedConfig, serializationFailed, directTagConflict };

// The smart-routing merge failed.
class SingBoxConfigMergeError : public ErrorBase<SingBoxConfigMergeError, SingBoxConfigMergeErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "SingBoxConfigMergeError";
    static constexpr CaseName<Case> caseNames[] = {{Case::malformedConfig, "malformedConfig"},
                                                   {Case::serializationFailed, "serializationFailed"},
                                                   {Case::directTagConflict, "directTagConflict"}};
    static SingBoxConfigMergeError malformedConfig() { return SingBoxConfigMergeError(Case::malformedConfig); }
    static SingBoxConfigMergeError serializationFailed() { return SingBoxConfigMergeError(Case::serializationFailed); }
    static SingBoxConfigMergeError directTagConflict() { return SingBoxConfigMergeError(Case::directTagConflict); }
};

enum class SingBoxConfigValidationErrorCase {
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

// A server configuration that breaks the validator's rules. The payload is the offending type,
// key or level as found in the server's configuration; `description()` never carries it raw.
class SingBoxConfigValidationError : public ErrorBase<SingBoxConfigValidationError, SingBoxConfigValidationErrorCase, QString> {
public:
    static constexpr const char* typeName = "SingBoxConfigValidationError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::disallowedOutboundType, "disallowedOutboundType"}, {Case::disallowedEndpointType, "disallowedEndpointType"},
        {Case::disallowedInboundType, "disallowedInboundType"},   {Case::disallowedExperimentalKey, "disallowedExperimentalKey"},
        {Case::disallowedCacheFileKey, "disallowedCacheFileKey"}, {Case::disallowedLogKey, "disallowedLogKey"},
        {Case::disallowedLogLevel, "disallowedLogLevel"},         {Case::disallowedRootKey, "disallowedRootKey"},
        {Case::caseFoldedKeyTwin, "caseFoldedKeyTwin"},           {Case::malformedConfig, "malformedConfig"},
        {Case::missingOrInvalidFinal, "missingOrInvalidFinal"},   {Case::finalNotProxy, "finalNotProxy"},
        {Case::missingTunInbound, "missingTunInbound"},           {Case::cacheFileOutsideAppGroup, "cacheFileOutsideAppGroup"},
    };

    // For the nine payload cases; the payload is ignored for the others.
    SingBoxConfigValidationError(Case value, QString payload = {});

    bool hasPayload() const noexcept { return hasPayload(kind()); }
    static bool hasPayload(Case value) noexcept { return value <= Case::caseFoldedKeyTwin; }

    // The case name and, for the payload cases, the sanitised payload in parentheses; safe to log.
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    // At most 32 of the payload's ASCII letters, digits and "_-.[]<>", with "[trimmed]" appended
    // when anything was dropped or cut.
    static QString sanitize(const QString& payload);

private:
    std::string what_;
};

enum class TunnelConfigErrorCase {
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

// The tunnel-configuration request failed. The payload is the seconds the response's Retry-After
// asks for, for `rateLimited` only; absent when it gives none.
class TunnelConfigError : public ErrorBase<TunnelConfigError, TunnelConfigErrorCase, std::optional<double>> {
public:
    static constexpr const char* typeName = "TunnelConfigError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::rateLimited, "rateLimited"},
        {Case::nodeUnavailable, "nodeUnavailable"},
        {Case::nodeFull, "nodeFull"},
        {Case::noNodesAvailable, "noNodesAvailable"},
        {Case::serviceUnavailable, "serviceUnavailable"},
        {Case::deviceOverCap, "deviceOverCap"},
        {Case::platformCannotTunnel, "platformCannotTunnel"},
        {Case::transport, "transport"},
        {Case::decode, "decode"},
        {Case::invalidConfig, "invalidConfig"},
    };

    explicit TunnelConfigError(Case value) noexcept : ErrorBase(value) {}
    static TunnelConfigError rateLimited(std::optional<double> retryAfter)
    {
        return TunnelConfigError(Case::rateLimited, retryAfter);
    }

    std::optional<double> retryAfter() const noexcept { return payload(); }

private:
    TunnelConfigError(Case value, std::optional<double> retryAfter) noexcept : ErrorBase(value, retryAfter) {}
};

} // namespace halvo
