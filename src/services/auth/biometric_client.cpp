#include "services/auth/biometric_client.h"

#include "shared/unimplemented.h"

namespace halvo {

BiometricClient BiometricClient::over(DeviceOwnerAuth auth)
{
    return BiometricClient{std::move(auth.authenticate), std::move(auth.availability)};
}

BiometricClient BiometricClient::liveValue()
{
    return over(DeviceOwnerAuth::live());
}

BiometricClient BiometricClient::placeholder()
{
    BiometricClient client;
    client.authenticate = [](QString, std::stop_token) -> QCoro::Task<bool> {
        try {
            failUnimplemented(QStringLiteral("BiometricClient"), QStringLiteral("authenticate"));
        } catch (const UnimplementedError&) {
        }
        co_return false;
    };
    client.availability = []() -> QCoro::Task<DeviceOwnerAuth::Availability> {
        try {
            failUnimplemented(QStringLiteral("BiometricClient"), QStringLiteral("availability"));
        } catch (const UnimplementedError&) {
        }
        co_return DeviceOwnerAuth::Availability::noAuthority;
    };
    return client;
}

} // namespace halvo
