#pragma once

#include "models/auth_models.h"
#include "models/json_reading.h"
#include "services/auth/auth_client.h"
#include "services/auth/device_credential_coordinator.h"
#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "shared/in_memory_keychain_backend.h"
#include "support/fake_service_test.h"
#include "support/test_support.h"
#include "../networking/run_task.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace halvo::test {

// The auth services against the local stand-in over real TLS, with an in-memory keychain, a
// settable wall clock and a virtual clock for the waits.
class AuthFixture : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before service_ is used.
        if (HasFatalFailure())
            return;
        PinnedSession::Configuration c;
        c.pinnedKeyHashes = {service_->leafPin()};
        c.extraTrustAnchors = service_->trustAnchors();
        c.appVersion = QStringLiteral("1.2.3");
        // The session gets its own clock because drive runs the other one: a shared clock would
        // fire the session's timeouts whenever a client wait is skipped.
        c.clock = sessionClock.clock();
        session = std::make_unique<PinnedSession>(c);
        coordinator = std::make_unique<DeviceCredentialCoordinator>(
            DeviceCredentialCoordinator::Configuration{keychain, session.get(), service_->url(), date, defaults});
        client = AuthClient::make(AuthClient::Environment{service_->url(), session.get(), coordinator.get(), keychain,
                                                          clock.clock(), date, Random::seeded(7), defaults,
                                                          QStringLiteral("macos")});
    }
    void TearDown() override
    {
        drainEvents();
        session.reset();
        drainEvents();
    }


    // Runs a task to its end, advancing the virtual clock whenever the task only waits on it.
    template<class T>
    T drive(QCoro::Task<T> task)
    {
        Running<T> running(std::move(task));
        // Ready events are handled first, so that a task about to finish or to start a wait gets
        // there. Only if it is still unfinished and something sleeps on the clock is virtual time
        // moved; otherwise the loop blocks for a real event such as a network reply.
        while (!running.done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (running.done())
                break;
            if (clock.pendingSleepers() > 0) {
                const Clock::Instant before = clock.now();
                clock.run();
                // One entry is added for each run of the clock, holding the virtual time it moved
                // by. Entries pile up over several drives in one test.
                waits.push_back(clock.now() - before);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        // An exception that ended the task comes out here, which outcome relies on.
        return running.get();
    }

    // The outcome as a word: "ok", the AuthError case, or "transport:<URL error number|decode|other>".
    template<class T>
    std::string outcome(QCoro::Task<T> task)
    {
        try {
            drive(std::move(task));
            return "ok";
        } catch (const AuthError& e) {
            switch (e.kind()) {
            // The underlying exception is thrown again so that its type picks the suffix: a
            // URLError with number -1001 becomes "transport:-1001".
            case AuthError::Case::transport: try { std::rethrow_exception(e.underlying());
                } catch (const URLError& u) {
                    return "transport:" + std::to_string(u.number());
                } catch (const DecodingError&) {
                    return "transport:decode";
                } catch (...) {
                    return "transport:other";
                }
            case AuthError::Case::rateLimited: return "rateLimited";
            case AuthError::Case::invalidKey: return "invalidKey";
            case AuthError::Case::perimeterDenied: return "perimeterDenied";
            case AuthError::Case::accountSuspended: return "accountSuspended";
            case AuthError::Case::sessionExpired: return "sessionExpired";
            }
        }
        // Reached only by a kind the switch does not name. Exceptions other than AuthError are not
        // caught and reach the test.
        return "unknown";
    }

    // Requests the stand-in received for one path, in order.
    QList<QJsonObject> requestsTo(const QString& path)
    {
        QList<QJsonObject> found;
        // The target is compared as a whole, so one with a query string does not match the bare
        // path.
        for (const QJsonValue& r : service().requests())
            if (r[QStringLiteral("target")].toString() == path)
                found.append(r.toObject());
        return found;
    }
    static QJsonObject bodyOf(const QJsonObject& request)
    {
        // A missing body, or one that is not a JSON object, comes back as an empty object rather
        // than an error.
        return QJsonDocument::fromJson(QByteArray::fromBase64(request[QStringLiteral("bodyBase64")].toString().toLatin1()))
            .object();
    }
    static std::optional<QString> headerOf(const QJsonObject& request, const char* lowerCaseName)
    {
        // The lookup is case-sensitive, hence the lower-case name. An absent header gives nullopt,
        // while one sent empty gives an empty string.
        const QJsonValue v = request[QStringLiteral("headers")][QLatin1String(lowerCaseName)];
        return v.isString() ? std::optional(v.toString()) : std::nullopt;
    }

    KeychainItemQuery item(const char* account) const
    {
        // The first and last strings must equal those given to keychain below, or lookups would
        // miss what the client stored.
        return {QStringLiteral("app.halvo.shared"), QString::fromLatin1(account), QStringLiteral("TEAM.app.halvo.shared.shared")};
    }
    std::optional<QString> stored(const char* account) const
    {
        // Reads the backend directly, so calls replaced on the KeychainClient do not affect what a
        // test sees here.
        const auto i = backend->item(item(account));
        return i ? std::optional(QString::fromUtf8(i->data)) : std::nullopt;
    }
    // Changes the value behind the shared pointer, so the date function already handed to the
    // client and coordinator returns the new time from its next call.
    void setNow(const QDateTime& t) { *now = t; }
    // Dividing by 1000.0 keeps the milliseconds; the starting time, 2026-03-01 12:00 UTC, gives
    // 1772366400.0.
    double nowSeconds() const { return double(now->toMSecsSinceEpoch()) / 1000.0; }

    static FakeAnswer credentialAnswer(const QString& credential)
    {
        return FakeAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("device_credential"), credential}}).toJson());
    }

    // Must be declared before keychain, whose initialiser copies this pointer. Assigning a new
    // backend later does not reach the existing keychain, which has to be rebuilt with it.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KeychainClient keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared.shared"));
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    Date date{[n = now] { return *n; }};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    TestClock sessionClock; // the pinned session's watchdog; never advanced
    TestClock clock;        // the client's waits
    std::vector<Clock::Duration> waits;
    // Members are destroyed in reverse order, so the client goes before the coordinator it was
    // given a pointer to.
    std::unique_ptr<PinnedSession> session;
    std::unique_ptr<DeviceCredentialCoordinator> coordinator;
    AuthClient client;
};

} // namespace halvo::test
