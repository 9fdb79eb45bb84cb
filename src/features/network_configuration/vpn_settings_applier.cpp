#include "features/network_configuration/vpn_settings_applier.h"

#include "services/vpn/vpn_manager_client.h"
#include "shared/unimplemented.h"
#include "store/shared_task.h"

namespace halvo {

namespace {

QCoro::Task<void> applyAndWait(std::function<QCoro::Task<void>()> apply, std::stop_token token)
{
    // The apply runs on its own: a stop leaves the wait, never the manager's work half done.
    const SharedTask<void> running(apply());
    co_await running.value(std::move(token));
}

} // namespace

VPNSettingsApplier VPNSettingsApplier::over(std::function<QCoro::Task<void>()> apply)
{
    return {[apply](std::stop_token token) { return applyAndWait(apply, std::move(token)); }};
}

VPNSettingsApplier VPNSettingsApplier::liveValue()
{
    return over(VPNManagerClient::liveValue().applySettings);
}

VPNSettingsApplier VPNSettingsApplier::placeholder()
{
    return {unimplemented<QCoro::Task<void>(std::stop_token)>("VPNSettingsApplier", "applySettings")};
}

} // namespace halvo
