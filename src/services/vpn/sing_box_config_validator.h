#pragma once

#include "models/tunnel_config_error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvo {

// Accepts only the configuration shape the application expects from the service.
namespace SingBoxConfigValidator {

// Throws SingBoxConfigValidationError on the first rule broken. `container` is the shared container.
void validate(const QByteArray& config, const std::optional<QString>& container);

} // namespace SingBoxConfigValidator

} // namespace halvo
