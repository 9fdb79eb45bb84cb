/*
 * Wires the signed-in clients together on top of AuthFixture, so that tests can send requests
 * through the whole chain. SetUp builds from the inside out: the re-auth coordinator goes into the
 * authenticated HTTP client, which goes into the account and devices clients. The current session
 * is held by AuthSession and not by the fixture, so it is reset on both sides of each test.
 */
#pragma once

#include "auth_fixture.h"

#include "services/auth/account_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/authenticated_http_client.h"
#include "services/auth/devices_client.h"
#include "services/auth/reauth_coordinator.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"

namespace halvo::test {

// The clients of the signed-in user over the real pipeline, against the stand-in.
class RequestFixture : public AuthFixture {
protected:
    void SetUp() override
    {
        // Comes first because the keychain, login client, network session and clock used below are
        // set up by the base fixture.
        AuthFixture::SetUp();
        // A fresh launch: no session, and no key refused yet.
        AuthSession::end(std::nullopt);
        AuthSession::clearStoredKeyRefusal();
        reauth = std::make_shared<ReAuthCoordinator>(ReAuthCoordinator::Configuration{keychain, client.login});
        http = AuthenticatedHTTPClient::make(AuthenticatedHTTPClient::Environment{session.get(), coordinator.get(), keychain,
                                                                                  reauth, clock.clock(), date, Random::seeded(3)});
        account = AccountClient::make(AccountClient::Environment{service().url(), http, keychain});
        devices = DevicesClient::make(DevicesClient::Environment{service().url(), http});
    }
    void TearDown() override
    {
        // Ends the session so that the next test does not start signed in.
        AuthSession::end(std::nullopt);
        AuthFixture::TearDown();
    }

    // Stores the demo key and signs in with it, as the launch does.
    void signInDemo()
    {
        keychain.setActivationKey(service().demoKey());
        const LoginResult r = drive(client.login(service().demoKey(), {}, {}));
        AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
    }
    // Puts a session in place without a login request, for tests that need a particular token. It
    // stores no key in the keychain.
    void setSession(const QString& token)
    {
        AuthSession::set(token, QStringLiteral("HV1"), QStringLiteral("dev1"), QStringLiteral("active"));
    }

    // "ok:<status>", "<ErrorType>.<case>", "URLError.<case>" or "cancelled".
    template<class T>
    std::string settle(QCoro::Task<T> task)
    {
        // Awaits the task to its end and gives its result as text, so one comparison covers
        // success and failure.
        try {
            if constexpr (std::is_void_v<T>) {
                drive(std::move(task));
                return "ok";
            } else if constexpr (std::is_same_v<T, HTTPResult>) {
                return "ok:" + std::to_string(drive(std::move(task)).response.statusCode);
            } else {
                drive(std::move(task));
                return "ok";
            }
        } catch (const CancellationError&) {
            return "cancelled";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // With a code of "x" the body is {"error":"x"}; without a code it is empty. The code is
    // inserted unescaped, so it must not hold quotes or backslashes.
    static FakeAnswer answer(int status, const QByteArray& code = {})
    {
        return FakeAnswer::json(status, code.isEmpty() ? QByteArray() : R"({"error":")" + code + R"("})");
    }

    std::shared_ptr<ReAuthCoordinator> reauth;
    AuthenticatedHTTPClient http;
    AccountClient account;
    DevicesClient devices;
    LogCapture logs;
};

} // namespace halvo::test
