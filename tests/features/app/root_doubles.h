#pragma once

// What the root feature reaches beside its own clients, as test doubles: the announcements
// (whose fetch answers what the test scripts, or never), the VPN profile's launch work, and the
// settings and user defaults in a folder of the test's.
#include "features/announcements/announcement_catalog.h"
#include "features/announcements/announcements_environment.h"
#include "platform/app_storage.h"
#include "platform/open_url_client.h"
#include "platform/standard_paths.h"
#include "services/nodes/announcements_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/clock.h"
#include "store/dependencies.h"

#include <QStringList>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <variant>

namespace halvo::test {

struct RootDoubles {
    using FetchResult = std::variant<AnnouncementsSnapshot, AnnouncementsError>;

    // Fetches answer these in order after a virtual second; with none left a fetch waits for ever.
    std::shared_ptr<std::deque<FetchResult>> announcements = std::make_shared<std::deque<FetchResult>>();
    std::shared_ptr<int> fetches = std::make_shared<int>(0);
    // Calls on the VPN profile by name, in order.
    std::shared_ptr<QStringList> vpnCalls = std::make_shared<QStringList>();
    std::shared_ptr<bool> rearmPending = std::make_shared<bool>(false);
    // Scripted failures by operation name.
    std::shared_ptr<std::map<QString, std::exception_ptr>> vpnFailures = std::make_shared<std::map<QString, std::exception_ptr>>();
    std::shared_ptr<KillSwitchBoundaryCheck> boundary = std::make_shared<KillSwitchBoundaryCheck>(
        KillSwitchBoundaryCheck::unchanged);

    void install(Dependencies& d, Clock clock, const QString& folder) const
    {
        d.set(StandardPaths::inFolder(folder));
        d.set(AppStorage::inMemory());
        d.set(Date{[] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::utc()); }});
        d.set(AnnouncementsEnvironment{[] { return QLocale(QStringLiteral("en_US")); }, [] { return QTimeZone::utc(); },
                                       [] { return std::optional<QString>(QStringLiteral("1.0.0")); },
                                       [] { return QStringLiteral("macos"); }});
        d.set(AnnouncementCatalog::fromMap({}));
        d.set(OpenURLClient{[](const QUrl&) {}});
        d.set(AnnouncementsClient{[results = announcements, count = fetches, clock](std::optional<QString>, std::stop_token token) {
            ++*count;
            return fetch(results, clock, token);
        }});

        auto vpn = VPNManagerClient::placeholder();
        vpn.disarmOnDemandIfUnstartable = [calls = vpnCalls, failures = vpnFailures] {
            return call(calls, failures, QStringLiteral("disarmOnDemandIfUnstartable"));
        };
        vpn.reconcileKillSwitchBoundary = [calls = vpnCalls, failures = vpnFailures, result = boundary] {
            return boundaryCheck(calls, failures, result);
        };
        vpn.invalidateStoredConfig = [calls = vpnCalls, failures = vpnFailures] {
            return call(calls, failures, QStringLiteral("invalidateStoredConfig"));
        };
        vpn.isOnDemandRearmPending = [calls = vpnCalls, pending = rearmPending] {
            calls->append(QStringLiteral("isOnDemandRearmPending"));
            return *pending;
        };
        d.set(vpn);
    }

private:
    static QCoro::Task<AnnouncementsSnapshot> fetch(std::shared_ptr<std::deque<FetchResult>> results, Clock clock,
                                                    std::stop_token token)
    {
        if (results->empty()) {
            co_await clock.sleep(std::chrono::hours(24 * 365), token);
            co_return AnnouncementsSnapshot{};
        }
        const FetchResult next = results->front();
        results->pop_front();
        co_await clock.sleep(std::chrono::seconds(1), token);
        if (const auto* error = std::get_if<AnnouncementsError>(&next))
            throw *error;
        co_return std::get<AnnouncementsSnapshot>(next);
    }
    static QCoro::Task<void> call(std::shared_ptr<QStringList> calls,
                                  std::shared_ptr<std::map<QString, std::exception_ptr>> failures, QString name)
    {
        calls->append(name);
        if (auto it = failures->find(name); it != failures->end())
            std::rethrow_exception(it->second);
        co_return;
    }
    static QCoro::Task<KillSwitchBoundaryCheck> boundaryCheck(std::shared_ptr<QStringList> calls,
                                                              std::shared_ptr<std::map<QString, std::exception_ptr>> failures,
                                                              std::shared_ptr<KillSwitchBoundaryCheck> result)
    {
        co_await call(calls, failures, QStringLiteral("reconcileKillSwitchBoundary"));
        co_return *result;
    }
};

} // namespace halvo::test
