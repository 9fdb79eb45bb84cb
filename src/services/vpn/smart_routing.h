#pragma once

#include "models/fetched_tunnel_config.h"
#include "models/tunnel_config_error.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace halvo {

// Adds verified rule sets to a configuration so that their destinations leave directly.
namespace SmartRouting {

// The input unchanged when there are no files. Throws SingBoxConfigMergeError.
QByteArray merge(const QByteArray& config, const std::vector<LocalRuleSetFile>& files, const QString& cachePath);

} // namespace SmartRouting

} // namespace halvo
