#pragma once

#include "features/network_configuration/network_configuration_feature.h"

#include <QUuid>

namespace halvo::test {

// A state on settings and a session of its own: the shared keys are process-wide.
inline NetworkConfigurationFeature::State configurationState(AppSettings settings = {}, bool signedIn = true,
                                                             bool confirming = false)
{
    const QString id = QUuid::createUuid().toString();
    AuthSessionState session;
    if (signedIn)
        session.accessToken = QStringLiteral("token");
    return NetworkConfigurationFeature::State{Shared<AppSettings>::inMemory(QStringLiteral("settings-") + id, settings),
                                              Shared<AuthSessionState>::inMemory(QStringLiteral("session-") + id, session),
                                              confirming};
}

} // namespace halvo::test
