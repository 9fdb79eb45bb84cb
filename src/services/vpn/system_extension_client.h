#pragma once

#include "platform/extension_activator.h"
#include "services/vpn/vpn_core.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace halvo {

// A failure the activation reported, with its domain and code.
struct SystemExtensionActivationFailure : std::exception {
    ExtensionActivator::Failure failure;
    explicit SystemExtensionActivationFailure(ExtensionActivator::Failure f) : failure(std::move(f)) {}
    const char* what() const noexcept override { return "SystemExtensionActivationFailure"; }
};

// One activation request for the tunnel service, its callbacks turned into one answer.
QCoro::Task<SystemExtensionActivationResult> runSystemExtensionActivation(QString identifier, ExtensionActivator activator);

struct SystemExtensionClient {
    std::function<QCoro::Task<SystemExtensionActivationResult>()> activate;

    static SystemExtensionClient liveValue();
    static SystemExtensionClient placeholder();
};

} // namespace halvo
