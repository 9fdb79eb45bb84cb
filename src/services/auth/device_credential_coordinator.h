#pragma once

#include "platform/user_defaults.h"
#include "services/auth/keychain_client.h"
#include "services/networking/single_flight.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace halvo {

class PinnedSession;

// The life of this installation's device credential: enrols when none is stored (one enrolment at
// a time), backs off after failures and rate limits, and re-enrols after a perimeter denial within
// a budget and a persisted 24-hour interval. Never fails its callers. One per process, main thread.
//
// It also keeps the credential this launch enrolled, so that a keychain that cannot be read or
// written (locked, denied, no Secret Service) does not make every request enrol anew: the kept
// credential stands in only while the keychain answers with an error, never when it answers that
// no credential is stored.
class DeviceCredentialCoordinator {
public:
    struct Configuration {
        KeychainClient keychain;
        PinnedSession* session = nullptr;
        QUrl baseURL;
        Date date;
        std::shared_ptr<UserDefaults> defaults;
    };

    // The credential a request should carry, and the keychain failure met while reading it.
    struct CredentialRead {
        std::optional<QString> credential; // never empty
        std::optional<QString> stored;     // what the keychain answered, an empty text included
        std::exception_ptr failure;        // a KeychainError, or another error of the read
    };

    static constexpr int maxReEnroll = 3;
    static inline const QString reEnrollAtKey = QStringLiteral("deviceCredentialReEnrollAt");

    explicit DeviceCredentialCoordinator(Configuration configuration);
    DeviceCredentialCoordinator(const DeviceCredentialCoordinator&) = delete;
    DeviceCredentialCoordinator& operator=(const DeviceCredentialCoordinator&) = delete;

    // The process's coordinator, over the live keychain, pinned session, base URL and clock.
    static DeviceCredentialCoordinator& shared();

    // Afterwards a credential is available unless enrolment failed or is held back. A stop request
    // ends the wait with CancellationError; an enrolment under way goes on for its other waiters.
    QCoro::Task<void> ensureCredential(std::stop_token token = {});
    // True when a re-enrolment ran and a credential is available afterwards.
    QCoro::Task<bool> reEnrollAfterPerimeterDenial();
    void resetReEnrollBudget() { reEnrollCount_ = 0; }

    // What senders attach: the stored credential, or the kept one while the keychain fails.
    QCoro::Task<CredentialRead> readCredential(std::stop_token token = {});
    // ensureCredential() then readCredential(), with one keychain read when a credential is there.
    QCoro::Task<CredentialRead> ensureAndReadCredential(std::stop_token token = {});
    // Stores a credential the service handed over and keeps it for this launch; a store that
    // fails is dropped, as the credential is still kept.
    QCoro::Task<void> adoptCredential(QString credential);
    // Deletes the stored credential and its marker, and forgets the kept one.
    QCoro::Task<void> deleteCredential();

    int reEnrollCount() const { return reEnrollCount_; }

private:
    enum class Stored { present, absent, failed };
    struct Lookup {
        Stored stored;
        std::optional<QString> credential;
        std::exception_ptr failure;
        std::optional<QString> raw;
    };

    QCoro::Task<Lookup> lookUp(std::stop_token token = {});
    QCoro::Task<void> requireCredential(std::stop_token token = {});
    QCoro::Task<void> enroll();
    void recordEnrollFailure();
    bool reEnrollAllowed() const;
    std::optional<double> lastReEnrollAt() const;
    double now() const;

    Configuration configuration_;
    int reEnrollCount_ = 0;
    SingleFlight<SingleFlightSlot, void> flight_;
    std::optional<double> enrollBlockedUntil_;
    int enrollFailures_ = 0;
    int perimeterDenials_ = 0;
    std::optional<QString> kept_;
};

// Status and decoding of the enrolment answer "{"device_credential": "..."}".
std::optional<QString> decodeEnrollResponse(const QByteArray& body);

} // namespace halvo
