#pragma once

// The application model and its status panel over test doubles, for the panel's tests offscreen
// and on a real X display.
#include "design/design_system.h"
#include "features/app/app_feature.h"
#include "features/app/halvo_app_model.h"
#include "features/app/root_doubles.h"
#include "features/settings/settings_diagnostics.h"
#include "features/setup/mac_setup_client.h"
#include "platform/device_info.h"
#include "platform/power_state.h"
#include "services/auth/auth_client.h"
#include "services/auth/keychain_client.h"
#include "services/nodes/nodes_client.h"
#include "shared/keychain_error.h"
#include "store/async_stream.h"
#include "store/clock.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo::test {

class StatusPanelFixture : public ::testing::Test {
protected:
    // Where the root goes: without a stored key to the welcome flow; with one it stays launching
    // while the re-login (which never answers here) is out; with an unreadable keychain home.
    enum class Start { welcome, launching, home };

    StatusPanelFixture()
    {
        DesignSystem::install(engine);
        DesignSystem::freezeTime(0);
    }
    ~StatusPanelFixture() override
    {
        // Effects stopped with their store end on the next turns of the loop.
        drainEvents();
        // What a Loader or Repeater let go of when the panel went is deleted later, and a delete
        // asked for outside any event is not run by the loop's turns here. It goes now, before
        // its engine: one still animating would otherwise tick on without it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DesignSystem::freezeTime(std::nullopt);
    }

    Dependencies deps(Start start = Start::welcome)
    {
        auto d = Dependencies::testing();
        d.set(clock.clock());
        auto keychain = KeychainClient::placeholder();
        keychain.getActivationKey = [start] {
            if (start == Start::home)
                throw KeychainError::unexpectedStatus(-25308);
            return start == Start::launching ? std::optional<QString>(QStringLiteral("KEY")) : std::nullopt;
        };
        keychain.getActivationKeyAcknowledged = [] { return true; };
        keychain.getPendingActivationKey = [] { return std::optional<QString>(); };
        d.set(keychain);
        d.set(PowerState{[] { return false; }, [] { return 0; }});
        // What the settings window shows of the machine and the build.
        d.set(DeviceInfo{[] { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); },
                         [] { return QStringLiteral("Linux computer"); }});
        d.set(AppVersionInfo::fixed(QStringLiteral("1.0.0"), QStringLiteral("1")));
        doubles.install(d, clock.clock(), folder.path());
        // The re-login never answers here; the catalogue is fresh.
        auto auth = AuthClient::placeholder();
        auth.login = [c = clock.clock()](QString, AuthOptions, std::stop_token token) -> QCoro::Task<LoginResult> {
            co_await c.sleep(std::chrono::hours(1), token);
            co_return LoginResult{};
        };
        d.set(auth);
        auto nodes = d.get<NodesClient>();
        nodes.cacheAge = [] { return std::optional<double>(1); };
        d.set(nodes);
        // The panel launches the set-up: every step done, and nothing ever becomes active or
        // changes status.
        d.set(RootDoubles::finishedSetup());
        // Each watcher (the root's, home's) gets a stream of its own that never yields nor ends.
        d.set(ApplicationActivity{[] { return AsyncStream<bool>::make().first; }});
        auto vpn = d.get<VPNManagerClient>();
        vpn.status = [] { return AsyncStream<VpnStatus>::make().first; };
        d.set(vpn);
        return d;
    }

    QQmlEngine engine;
    TestClock clock;
    QTemporaryDir folder;
    RootDoubles doubles;
};

} // namespace halvo::test
