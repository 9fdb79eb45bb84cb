#include "models/tunnel_config_error.h"

#include <QTextBoundaryFinder>

namespace halvo {

const char* SingBoxConfigMergeError::caseName(Case value)
{
    switch (value) {
    case Case::malformedConfig: return "malformedConfig";
    case Case::serializationFailed: return "serializationFailed";
    case Case::directTagConflict: return "directTagConflict";
    }
    return "SingBoxConfigMergeError";
}

SingBoxConfigValidationError::SingBoxConfigValidationError(Case value, QString payload)
    : case_(value), payload_(hasPayload(value) ? std::move(payload) : QString())
{
    what_ = description().toStdString();
}

const char* SingBoxConfigValidationError::caseName(Case value)
{
    switch (value) {
    case Case::disallowedOutboundType: return "disallowedOutboundType";
    case Case::disallowedEndpointType: return "disallowedEndpointType";
    case Case::disallowedInboundType: return "disallowedInboundType";
    case Case::disallowedExperimentalKey: return "disallowedExperimentalKey";
    case Case::disallowedCacheFileKey: return "disallowedCacheFileKey";
    case Case::disallowedLogKey: return "disallowedLogKey";
    case Case::disallowedLogLevel: return "disallowedLogLevel";
    case Case::disallowedRootKey: return "disallowedRootKey";
    case Case::caseFoldedKeyTwin: return "caseFoldedKeyTwin";
    case Case::malformedConfig: return "malformedConfig";
    case Case::missingOrInvalidFinal: return "missingOrInvalidFinal";
    case Case::finalNotProxy: return "finalNotProxy";
    case Case::missingTunInbound: return "missingTunInbound";
    case Case::cacheFileOutsideAppGroup: return "cacheFileOutsideAppGroup";
    }
    return "SingBoxConfigValidationError";
}

QString SingBoxConfigValidationError::sanitize(const QString& payload)
{
    constexpr qsizetype limit = 32;
    QString kept;
    bool dropped = false;
    qsizetype keptCount = 0;
    // Walk user-perceived characters: a character made of several code points (CR LF, a letter
    // with a combining mark) is kept only when it is one allowed ASCII code point.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, payload);
    qsizetype start = 0;
    while (start < payload.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = payload.size();
        const QStringView grapheme = QStringView(payload).sliced(start, end - start);
        const char16_t c = grapheme.size() == 1 ? grapheme.front().unicode() : 0;
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                             c == u'_' || c == u'-' || c == u'.' || c == u'[' || c == u']' || c == u'<' || c == u'>';
        if (allowed) {
            if (keptCount < limit)
                kept.append(QChar(c));
            ++keptCount;
        } else {
            dropped = true;
        }
        start = end;
    }
    if (dropped || keptCount > limit)
        kept.append(QStringLiteral("[trimmed]"));
    return kept;
}

QString SingBoxConfigValidationError::description() const
{
    const QString name = QString::fromLatin1(caseName(case_));
    if (!hasPayload())
        return name;
    return name + QLatin1Char('(') + sanitize(payload_) + QLatin1Char(')');
}

const char* TunnelConfigError::caseName(Case value)
{
    switch (value) {
    case Case::rateLimited: return "rateLimited";
    case Case::nodeUnavailable: return "nodeUnavailable";
    case Case::nodeFull: return "nodeFull";
    case Case::noNodesAvailable: return "noNodesAvailable";
    case Case::serviceUnavailable: return "serviceUnavailable";
    case Case::deviceOverCap: return "deviceOverCap";
    case Case::platformCannotTunnel: return "platformCannotTunnel";
    case Case::transport: return "transport";
    case Case::decode: return "decode";
    case Case::invalidConfig: return "invalidConfig";
    }
    return "TunnelConfigError";
}

} // namespace halvo
