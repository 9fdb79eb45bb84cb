#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace halvo {

// What the gate keeps of the user's connect history and of earlier asks for a store review.
struct ReviewGateRecord {
    std::int64_t connectSuccesses = 0;
    QStringList connectDays; // the first two distinct days with a completed connect
    std::optional<QDateTime> lastConnectFailureAt;
    std::optional<QDateTime> lastAskAt;
    std::optional<QString> lastAskBuild;

    // Dates as seconds since 2001-01-01; absent optionals left out.
    QByteArray encode() const;
    static std::optional<ReviewGateRecord> decode(const QByteArray& bytes);
    friend bool operator==(const ReviewGateRecord&, const ReviewGateRecord&) = default;
};

enum class ReviewGateRefusal {
    notSignedIn,
    homeNotClear,
    tooFewConnects,
    tooFewDays,
    alreadyAskedThisBuild,
    askedTooRecently,
    recentConnectFailure,
};
QString rawValue(ReviewGateRefusal refusal);

struct ReviewAskContext {
    bool isSignedIn = false;
    bool isHomeClear = false;
    friend bool operator==(const ReviewAskContext&, const ReviewAskContext&) = default;
};

namespace ReviewGateRules {
inline constexpr std::int64_t minimumConnects = 3;
inline constexpr int minimumDays = 2;
inline constexpr double askCooldown = 1209600.0;
inline constexpr double failureCooldown = 86400.0;

QString dayKey(const QDateTime& date, const QTimeZone& calendar);
ReviewGateRecord applyingConnect(ReviewGateRecord record, const QDateTime& now, const QTimeZone& calendar);
std::optional<ReviewGateRefusal> evaluate(const ReviewGateRecord& record, const std::optional<QString>& build,
                                          const QDateTime& now);
std::optional<ReviewGateRefusal> evaluate(const ReviewAskContext& context, const ReviewGateRecord& record,
                                          const std::optional<QString>& build, const QDateTime& now);
} // namespace ReviewGateRules

// Runs on the main thread, where the request closure runs; keeps no copy of the record and reads
// the stored bytes afresh at every operation.
class ReviewGateStore {
public:
    ReviewGateStore(std::function<std::optional<QByteArray>()> load, std::function<void(const QByteArray&)> save,
                    std::function<QDateTime()> now, std::optional<QString> build, QTimeZone calendar, bool treatsConnectsAsMet);

    void recordConnect();
    void recordConnectFailure();
    bool hasStanding();
    QCoro::Task<bool> askIfReady(ReviewAskContext context, std::function<QCoro::Task<bool>()> request);
    ReviewGateRecord currentRecord() const;

private:
    ReviewGateRecord adjusted(ReviewGateRecord record) const;
    void write(const ReviewGateRecord& record);

    std::function<std::optional<QByteArray>()> load_;
    std::function<void(const QByteArray&)> save_;
    std::function<QDateTime()> now_;
    std::optional<QString> build_;
    QTimeZone calendar_;
    bool treatsConnectsAsMet_;
};

// The gate as the home feature calls it.
struct ReviewGateClient {
    std::function<QCoro::Task<void>()> recordConnect;
    std::function<QCoro::Task<void>()> recordConnectFailure;
    std::function<QCoro::Task<bool>()> hasStanding;
    std::function<QCoro::Task<bool>(ReviewAskContext, std::function<QCoro::Task<bool>()>)> askIfReady;

    // Never asks and never stores: the value the application runs with.
    static ReviewGateClient inert();
    static ReviewGateClient storeBacked(std::shared_ptr<ReviewGateStore> store);

    static ReviewGateClient liveValue() { return inert(); }
    static ReviewGateClient placeholder() { return inert(); }
};

} // namespace halvo
