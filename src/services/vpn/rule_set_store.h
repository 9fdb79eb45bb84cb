#pragma once

#include "models/fetched_tunnel_config.h"
#include "services/networking/url_request.h"
#include "shared/seconds_date.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvo {

// The smart-routing list in the shared container: the seed that ships with the application when
// nothing usable is stored, a newer list from the rules host at most every three days, each
// verified by digest and by the inspector before use. Main thread; only the refresh suspends (at
// its two downloads), and it reads the state again after each before writing.
class RuleSetStore {
public:
    static constexpr const char* listTag = "halvo-allow-ru";
    static constexpr std::int64_t refreshInterval = 259200; // seconds
    static constexpr std::int64_t manifestCap = 65536;
    static constexpr std::int64_t artifactCap = 1048576;

    struct State {
        std::optional<QString> sha256;
        std::optional<QString> manifestETag;
        std::optional<SecondsDate> checkedAt;
        std::optional<QString> unusableSHA256;

        QByteArray encode() const;
        // None for anything but an object whose present keys have their types.
        static std::optional<State> decode(const QByteArray& bytes);
        friend bool operator==(const State&, const State&) = default;
    };

    struct Manifest {
        std::vector<DomesticRuleSetDescriptor> ruleSets;
        std::int64_t skipped = 0; // elements that were not descriptors
        // None when it is not an object with a "rule_sets" array.
        static std::optional<Manifest> decode(const QByteArray& bytes);
    };

    struct VerifiedRuleSet {
        LocalRuleSetFile file;
        QString sha256;
        friend bool operator==(const VerifiedRuleSet&, const VerifiedRuleSet&) = default;
    };

    struct Environment {
        std::function<std::optional<QString>()> directory; // the "rulesets" folder; none without a container
        std::function<std::optional<QByteArray>()> seed;
        // Throws on transport failures (URLError), a body over the cap included.
        std::function<QCoro::Task<HTTPResult>(URLRequest request, std::int64_t cap)> fetch;
        std::function<SecondsDate()> now;
        // Renames `from` onto `to`; throws std::system_error.
        std::function<void(const QString& from, const QString& to)> commit;
        std::function<std::optional<QStringList>()> takeRefusedLists;

        static Environment live();
    };

    // `rulesHost` may carry a port (a development host); `seedSHA256` is the seed's expected digest.
    RuleSetStore(Environment environment, QString rulesHost, QString seedSHA256);

    QCoro::Task<std::vector<VerifiedRuleSet>> verifiedRuleSets();
    QCoro::Task<void> refreshIfDue();
    QCoro::Task<void> markUnusable(QString sha256);
    QCoro::Task<void> clearUnusable(QString sha256);

    static std::optional<QString> listURL(const std::optional<QString>& directory);
    static std::optional<QString> stateURL(const std::optional<QString>& directory);
    static std::optional<State> readState(const QString& stateURL);
    // Atomic write; false (and nothing changed) when it fails.
    static bool writeStateFile(const State& state, const QString& stateURL, QString* failure);
    // The error as "<domain> <code>" for the log.
    static QString errorText(const std::exception_ptr& error);
    static QString digest(const QByteArray& bytes);
    static void posixCommit(const QString& from, const QString& to);

private:
    void writeState(const State& state, const QString& stateURL);
    void installList(const QByteArray& bytes, const QString& listURL);
    std::vector<VerifiedRuleSet> verifyOrSeed(const QString& listURL, const QString& stateURL);
    void consumeRefusedLists(const QString& stateURL);
    void mark(const QString& sha256);
    QCoro::Task<void> refreshSteps(QString listURL, QString stateURL);
    // The answer, or none when the fetch failed (logged as the refresh's failure of `what`).
    QCoro::Task<std::optional<HTTPResult>> fetchOrLog(URLRequest request, std::int64_t cap, QString what);

    Environment env_;
    QString rulesHost_;
    QString seedSHA256_;
    bool isRefreshing_ = false;
};

// How the application reaches the store. Nothing here throws or reports failure.
struct RuleSetClient {
    std::function<QCoro::Task<std::vector<RuleSetStore::VerifiedRuleSet>>()> verifiedRuleSets;
    std::function<QCoro::Task<void>()> refreshIfDue;
    std::function<QCoro::Task<void>(QString sha256)> markUnusable;
    std::function<QCoro::Task<void>(QString sha256)> clearUnusable;

    static RuleSetClient over(std::shared_ptr<RuleSetStore> store);
    // One store per process, made on first use, with the live environment.
    static RuleSetClient liveValue();
    static RuleSetClient placeholder();
};

} // namespace halvo
