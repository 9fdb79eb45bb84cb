/*
 * Stands in for the services behind a settings store and keeps an ordered log of what the store
 * asked of them. deps() wires the client callbacks to small coroutines that typically log the
 * call, wait on the shared test clock and then run a replaceable function that gives the answer or
 * throws. A test sets those functions and delays, sends actions, advances the clock and compares
 * the log with the state. Callbacks capture a plain pointer to the script, so it has to outlive
 * the stores built from its dependencies. The keychain is a real client over an in-memory backend,
 * so stored keys can be read back.
 */
#pragma once

// The services a settings store talks to, as recording doubles on virtual time.
#include "features/settings/settings_feature.h"
#include "features/welcome/shared_web_credential_client.h"
#include "platform/device_info.h"
#include "platform/open_url_client.h"
#include "platform/pasteboard.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/biometric_client.h"
#include "services/auth/devices_client.h"
#include "services/diagnostics/diagnostics_client.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/in_memory_keychain_backend.h"
#include "store/clock.h"

#include <chrono>
#include <memory>
#include <vector>

namespace halvo::test {

// Builds a list entry from an id alone: "a" becomes an active device labelled "Label a" that is
// not the current one and counts toward the limit. A test names just the fields it cares about.
inline Device device(QString id, QString status = QStringLiteral("active"), QString seen = {}, bool current = false,
                     bool counts = true)
{
    Device d;
    d.id = id;
    d.label = QStringLiteral("Label ") + id;
    d.platform = QStringLiteral("linux");
    d.status = std::move(status);
    d.lastSeenAt = std::move(seen);
    d.isCurrent = current;
    d.countsTowardLimit = counts;
    return d;
}

// Answers, delays and failure switches are read through the pointer when a call runs, so a test
// may change them between actions, after deps() was taken. An answer function replaced while its
// call is still waiting takes effect for that call too.
struct SettingsScript {
    TestClock clock;
    // Declared ahead of the keychain, whose initialiser copies this pointer. The test and the
    // client then share one backend.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KeychainClient keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared"));
    std::vector<QString> calls;
    bool biometricAnswer = true;
    std::chrono::milliseconds fetchDelay{0};
    std::function<DevicesListResponse()> fetch = [] { return DevicesListResponse{}; };
    std::function<void(const QString&, const QString&)> rename = [](const QString&, const QString&) {};
    std::function<void(const QString&)> terminate = [](const QString&) {};
    std::chrono::milliseconds terminateDelay{0}; // a removal answers after it
    std::function<void()> deleteAccount = [] {};
    std::chrono::milliseconds deleteDelay{0}; // the deletion answers after it
    std::function<void(const QString&)> confirm = [](const QString&) {};
    std::function<QString(const QString&)> prepare = [](const QString&) { return QStringLiteral("NEWK-EYNE-WKEY-NEWK"); };
    std::function<LoginResult(const QString&)> login = [](const QString&) {
        return LoginResult{QStringLiteral("token-2"), QStringLiteral("acct-1"), QStringLiteral("dev-1"), QStringLiteral("active")};
    };
    std::chrono::milliseconds keyChangeDelay{0}; // prepare and confirm answer after it
    bool removeProfileFails = false;
    QStringList diagnosticsHeader;
    // What the diagnostics client returns for the header lines; unset, "report <calls so far>".
    std::function<QString(const QStringList&)> diagnosticsReport;
    std::vector<QString> copied;

    SettingsScript()
    {
        // The hook is static, not part of one session, so it is replaced for the script's lifetime
        // and emptied again in the destructor. Of two scripts alive at once, the first to go would
        // take the hook from the other.
        AuthSession::setMakeAccountCurrent([](const QString&, const std::optional<QString>&) {});
    }
    ~SettingsScript() { AuthSession::setMakeAccountCurrent({}); }

    void record(QString call) { calls.push_back(std::move(call)); }

    // Static, with its arguments by value: a coroutine copies its parameters into its own frame,
    // whereas captures of a coroutine lambda would die with the lambda object. The other run
    // functions follow the same pattern.
    static QCoro::Task<void> step(SettingsScript* s, QString name, std::function<void()> body = {})
    {
        // Logged before the body runs, so a call whose body throws still appears in the log.
        s->record(name);
        if (body)
            body();
        co_return;
    }
    static QCoro::Task<DevicesListResponse> runFetch(SettingsScript* s, std::stop_token token)
    {
        s->record(QStringLiteral("fetch"));
        co_await s->clock.clock().sleep(s->fetchDelay, token);
        // Asked after the wait, so a fetch that should fail does so when its delay is over and not
        // at the moment of the call.
        co_return s->fetch();
    }
    static QCoro::Task<void> runDelete(SettingsScript* s, std::stop_token token)
    {
        s->record(QStringLiteral("deleteAccount"));
        // With no delay the clock is left out altogether, so the deletion finishes within the call
        // and a test need not advance time.
        if (s->deleteDelay.count() > 0)
            co_await s->clock.clock().sleep(s->deleteDelay, token);
        s->deleteAccount();
    }
    static QCoro::Task<void> runTerminate(SettingsScript* s, QString id, std::stop_token token)
    {
        s->record(QStringLiteral("terminate ") + id);
        if (s->terminateDelay.count() > 0)
            co_await s->clock.clock().sleep(s->terminateDelay, token);
        s->terminate(id);
    }
    static QCoro::Task<KeyChangePreparation> runPrepare(SettingsScript* s, QString key)
    {
        s->record(QStringLiteral("prepare ") + key);
        // A default stop token can never report a stop, so this wait runs its full length even if
        // the caller's effect is cancelled.
        co_await s->clock.clock().sleep(s->keyChangeDelay, std::stop_token{});
        co_return KeyChangePreparation{s->prepare(key), std::nullopt};
    }
    static QCoro::Task<KeyChangeConfirmation> runConfirm(SettingsScript* s, QString key)
    {
        s->record(QStringLiteral("confirm ") + key);
        co_await s->clock.clock().sleep(s->keyChangeDelay, std::stop_token{});
        // A confirm that throws here fails after its delay, with the call already in the log.
        s->confirm(key);
        co_return KeyChangeConfirmation{};
    }
    static QCoro::Task<LoginResult> runLogin(SettingsScript* s, QString key)
    {
        s->record(QStringLiteral("login ") + key);
        co_return s->login(key);
    }
    static QCoro::Task<bool> runBiometric(SettingsScript* s, QString reason)
    {
        s->record(QStringLiteral("biometric ") + reason);
        co_return s->biometricAnswer;
    }
    static QCoro::Task<QString> runCollect(SettingsScript* s, QStringList header)
    {
        // Kept apart from the call log, so collecting a report does not change the count it
        // prints: after three logged calls the text is "report 3".
        s->diagnosticsHeader = header;
        // A fixed five seconds, so a test sees the running state until it advances the clock that
        // far.
        co_await s->clock.clock().sleep(std::chrono::seconds(5), std::stop_token{});
        if (s->diagnosticsReport)
            co_return s->diagnosticsReport(header);
        co_return QStringLiteral("report ") + QString::number(s->calls.size());
    }

    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(clock.clock());
        d.set(keychain);
        BiometricClient biometric;
        biometric.authenticate = [this](QString reason, std::stop_token) { return runBiometric(this, reason); };
        d.set(biometric);
        DevicesClient devices;
        devices.fetch = [this](std::stop_token token) { return runFetch(this, token); };
        devices.rename = [this](QString id, QString label, std::stop_token) {
            // The body holds its own copies of the id and label. Renaming "a" to "Old phone" is
            // logged as "rename a Old phone".
            return step(this, QStringLiteral("rename %1 %2").arg(id, label), [this, id, label] { rename(id, label); });
        };
        devices.terminate = [this](QString id, std::stop_token token) { return runTerminate(this, id, token); };
        d.set(devices);
        AccountClient account;
        account.delete_ = [this](std::stop_token token) { return runDelete(this, token); };
        account.prepareKeyChange = [this](QString key, std::stop_token) { return runPrepare(this, key); };
        account.confirmKeyChange = [this](QString key, std::stop_token) { return runConfirm(this, key); };
        d.set(account);
        AuthClient auth;
        auth.login = [this](QString key, AuthOptions, std::stop_token) { return runLogin(this, key); };
        d.set(auth);
        VPNManagerClient vpn;
        vpn.removeProfile = [this] {
            // The attempt is logged even when it is set to fail, since the step records its name
            // before the throwing body.
            return step(this, QStringLiteral("removeProfile"), [this] {
                if (removeProfileFails)
                    throw std::runtime_error("no profile");
            });
        };
        vpn.disarmOnDemand = [this] { return step(this, QStringLiteral("disarmOnDemand")); };
        d.set(vpn);
        TunnelConfigClient tunnel;
        tunnel.clearCache = [this] { return step(this, QStringLiteral("clearCache")); };
        d.set(tunnel);
        ConnectionMetricsClient metrics;
        metrics.releaseAccount = [this] { return step(this, QStringLiteral("releaseAccount")); };
        metrics.removeAccount = [this](QString id) { return step(this, QStringLiteral("removeAccount ") + id); };
        d.set(metrics);
        SharedWebCredentialClient web;
        web.update = [this](const QString& a, const QString& k) { record(QStringLiteral("webUpdate %1 %2").arg(a, k)); };
        web.remove = [this](const QString& a) { record(QStringLiteral("webRemove ") + a); };
        d.set(web);
        // Filled by position, so these three lambdas must keep the order of the struct's fields.
        // The last also logs which keys remain, which lets a test check that they were cleared
        // before the session ended.
        d.set(SettingsTeardownSteps{[this] { record(QStringLiteral("clearEvents")); }, [this] { record(QStringLiteral("wipe")); },
                                    [this] {
                                        record(QStringLiteral("endSession"));
                                        record(QStringLiteral("keys left: %1").arg(keychainSummary()));
                                    }});
        Pasteboard pasteboard;
        // The prefix tells the three ways of copying apart, so a test can check which one was used
        // as well as the text.
        pasteboard.copy = [this](const QString& t) { copied.push_back(QStringLiteral("plain ") + t); };
        pasteboard.copyUniversal = [this](const QString& t) { copied.push_back(QStringLiteral("cleared ") + t); };
        pasteboard.copyConcealed = [this](const QString& t) { copied.push_back(QStringLiteral("concealed ") + t); };
        d.set(pasteboard);
        d.set(DiagnosticsClient{[this](QStringList h) { return runCollect(this, h); }});
        DeviceInfo info;
        info.osVersion = [] { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); };
        info.model = [] { return QStringLiteral("ThinkPad X1"); };
        d.set(info);
        d.set(AppVersionInfo::fixed(QStringLiteral("1.4"), QStringLiteral("212")));
        d.set(OpenURLClient{[this](const QUrl& url) { record(QStringLiteral("open ") + url.toString()); }});
        return d;
    }

    // Which keychain items are stored, for order checks.
    QString keychainSummary() const
    {
        QStringList items;
        // The items come in a fixed order. A read that throws ends the listing but keeps what was
        // found: with an activation key stored and a pending item that throws, the result is
        // "key,unreadable".
        try {
            if (keychain.getActivationKey())
                items << QStringLiteral("key");
            if (keychain.getPendingActivationKey())
                items << QStringLiteral("pending");
            if (keychain.getDeviceCredential())
                items << QStringLiteral("credential");
        } catch (...) {
            items << QStringLiteral("unreadable");
        }
        return items.join(u',');
    }
    void failKeychain(InMemoryKeychainBackend::Operation op, const char* account, qint32 status = -25308)
    {
        backend->setStatus(op, QString::fromUtf8(account), status);
    }
};

} // namespace halvo::test
