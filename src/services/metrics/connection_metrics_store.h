/*
 * Declares the setup-time and failure categories with their text forms, and a store that applies
 * connection events to one account's analytics document. The event methods name no account, so
 * what they do depends on the account and document the store holds at that moment. Time, calendar
 * and container reach a store through its constructor. The static functions take what they need of
 * these as arguments and have no access to a store's state, so files can be opened, decoded and
 * adopted before any of it is replaced.
 */
#pragma once

#include "services/metrics/analytics_snapshot.h"
#include "shared/analytics_ledger.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace halvo {

enum class SetupTimeBucket { under1s, oneToTwo, twoToFive, fiveToTen, tenPlus };
QString rawValue(SetupTimeBucket bucket);
SetupTimeBucket setupTimeBucket(double seconds);

enum class ConnectFailureReason { configFetch, tunnelStart, other };
QString rawValue(ConnectFailureReason reason);
// An empty result stands for text that names no reason, so callers must handle it before using the
// value.
std::optional<ConnectFailureReason> connectFailureReason(const QString& raw);

// The application's half of the analytics ledger: the current account's "analytics-app.json",
// held in memory and written after every change, re-chosen whenever the pointer names another
// account. Not thread-safe: the client runs every operation on one serial thread.
class ConnectionMetricsStore {
public:
    enum class Persistence { noAccount, writable, readOnly, unloaded };
    enum class AdoptedKind { app, appV1, tunnel, tunnelV1, pending };

    // `writable` starts false, so a result counts as read-only until the code that fills it says
    // otherwise.
    struct Loaded {
        AnalyticsDocument document;
        bool writable = false;
        std::vector<QString> adopted;
    };
    // Converted documents and their staged files, side by side, in the order adopted.
    struct Collection {
        // documents[i] was converted from files[i]. Code that adds to, removes from or reorders
        // one vector must do the same to the other, or a document gets paired with the wrong file.
        std::vector<AnalyticsDocument> documents;
        std::vector<QString> files;
    };

    using Now = std::function<double()>; // seconds since 1970
    using CalendarFactory = std::function<LedgerCalendar()>;

    // Without a container the store looks it up (AppGroup::containerURL()) unless told there is none.
    ConnectionMetricsStore(std::optional<QString> container, Now now, CalendarFactory calendar, bool lookUpContainer = true);

    void syncAccount();
    void load();
    void save();
    void count(const QString& key, const std::optional<QString>& seriesKey = std::nullopt);

    void connectStarted();
    void connectSucceeded();
    void connectFailed(ConnectFailureReason reason);
    void configFetch(bool ok);
    void reconnect();
    void logSnapshot();
    void resetStatistics();
    AnalyticsSnapshot analytics();
    void releaseAccount();
    void removeAccount(const QString& accountId);

    // These getters return references to the members, so what a caller sees changes with the next
    // operation on the store. Copy the value to keep it across a call.
    const AnalyticsDocument& document() const { return document_; }
    Persistence persistence() const { return persistence_; }
    const std::optional<QString>& account() const { return account_; }
    const std::vector<QString>& adopted() const { return adopted_; }
    bool unsaved() const { return unsaved_; }
    const std::optional<double>& pendingConnectStart() const { return pendingConnectStart_; }

    // Takes the time as a plain number rather than a `Now`, so one opening works with a single
    // instant throughout.
    static std::optional<Loaded> open(const QString& name, const QString& container, double now, const LedgerCalendar& calendar);

    static QString rawValue(AdoptedKind kind);
    static std::optional<AdoptedKind> adoptedKind(const QString& raw);
    static std::optional<AnalyticsDocument> decodeAs(AdoptedKind kind, const QByteArray& bytes, double now,
                                                     const LedgerCalendar& calendar);
    // Returns nothing: what it adopts is handed back through `collection`, which the caller owns
    // and can pass through several calls to gather their results in order.
    static void adoptFile(const QString& name, const QString& sourceFolder, AdoptedKind kind, const QString& accountFolder,
                          std::int64_t revision, double now, const LedgerCalendar& calendar, Collection& collection);
    static void adoptRoot(const QString& documentName, AdoptedKind documentKind, const QString& earlierName,
                          AdoptedKind earlierKind, const QString& container, const QString& accountFolder, std::int64_t revision,
                          double now, const LedgerCalendar& calendar, Collection& collection);
    // No collection and an empty collection are different answers, so test the optional before
    // looking at its vectors.
    static std::optional<Collection> adoptStaged(const QString& accountFolder, std::int64_t revision, double now,
                                                 const LedgerCalendar& calendar);

    // The account-folder operations the session code calls.
    static QString accountFolderName(const QString& accountId) { return AnalyticsLedger::accountFolderName(accountId); }
    static void makeAccountCurrent(const QString& accountId, const std::optional<QString>& container)
    {
        AnalyticsLedger::makeAccountCurrent(accountId, container);
    }
    static void clearPointer(const QString& container) { AnalyticsLedger::clearPointer(container); }

private:
    AnalyticsDocument newDocument() const;
    QString folder() const;
    void reset(Persistence persistence);

    AnalyticsDocument document_;
    // A new store starts without an account and with nothing unsaved.
    Persistence persistence_ = Persistence::noAccount;
    std::optional<QString> account_;
    std::vector<QString> adopted_;
    bool unsaved_ = false;
    // Optional because 0.0 is itself a valid time; only the empty state means that no start is
    // pending.
    std::optional<double> pendingConnectStart_;
    // Kept as functions, not values, so a long-lived store can ask again and notice that the time
    // or the calendar has changed.
    Now now_;
    CalendarFactory calendar_;
    std::optional<QString> appGroup_;
};

} // namespace halvo
