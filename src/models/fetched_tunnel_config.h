#pragma once

#include "shared/sing_box_config.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace halvo {

// An entry of the rule-set manifest's "rule_sets" array; every key is required.
struct DomesticRuleSetDescriptor {
    QString country;
    QString url;
    QString sha256;
    qint64 version = 0;
    QString tag;

    // Throws DecodingError when a key is missing or of another JSON type.
    static DomesticRuleSetDescriptor decode(const QJsonValue& value);

    friend bool operator==(const DomesticRuleSetDescriptor&, const DomesticRuleSetDescriptor&) = default;
};

// A rule-set file on disk, referred to inside a configuration by its tag and path.
struct LocalRuleSetFile {
    QString tag;
    QString path;

    friend bool operator==(const LocalRuleSetFile&, const LocalRuleSetFile&) = default;
};

// A fetched sing-box configuration and the node it is for.
struct FetchedTunnelConfig {
    SingBoxConfig config;
    qint64 selectedNodeId = 0;

    friend bool operator==(const FetchedTunnelConfig&, const FetchedTunnelConfig&) = default;
};

} // namespace halvo
