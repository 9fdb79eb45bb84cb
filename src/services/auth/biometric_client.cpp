/*
 * Builds the owner check by moving both calls out of a DeviceOwnerAuth, whether live or refusing,
 * and adds no logic of its own.
 */
#include "services/auth/biometric_client.h"

namespace halvo {

BiometricClient BiometricClient::over(DeviceOwnerAuth auth)
{
    return BiometricClient{std::move(auth.authenticate), std::move(auth.availability)};
}

BiometricClient BiometricClient::liveValue()
{
    return over(DeviceOwnerAuth::liveValue());
}

BiometricClient BiometricClient::placeholder()
{
    return over(DeviceOwnerAuth::refusingLoudly("BiometricClient"));
}

} // namespace halvo
