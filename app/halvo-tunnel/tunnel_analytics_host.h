#pragma once

#include "shared/analytics_document.h"
#include "shared/tunnel_analytics.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace halvo {

// The tunnel service's analytics: one start counted per tunnel start, protected seconds from start
// to stop, folded into the user's "analytics-tunnel.json" at each start and stop.
class TunnelAnalyticsHost {
public:
    // What one fold did, and where.
    struct Report {
        QString folder;
        bool isPending = false;
        AppGroup::TunnelAnalyticsFold::Kind outcome = AppGroup::TunnelAnalyticsFold::Kind::deferred;
    };
    struct Request {
        AnalyticsDocument delta;
        QSet<QString> expected; // folders where a document this service wrote should be
        double now = 0;

        QByteArray encode() const;
        static std::optional<Request> decode(const QByteArray& bytes);
    };
    // Carries out one fold; none when there was no container to fold into.
    using Runner = std::function<std::optional<Report>(const Request&)>;

    struct Options {
        std::function<double()> now;
        std::function<LedgerCalendar()> calendar = AnalyticsLedger::currentCalendar;
        Runner runner;
    };

    explicit TunnelAnalyticsHost(Options options);

    void started();
    void stopped();

    const AnalyticsDocument& delta() const { return delta_; }

    // Folds in this process, into the given container (the demo and the tests: one user).
    static Runner inProcess(std::function<std::optional<QString>()> container);
    // Folds in a child started from `executable`, running as `uid` with that user's groups and
    // container (the installed service runs as root and must not follow the user's links).
    static Runner asUser(uid_t uid, QString executable);
    // The child's side: drops to `uid`, reads a request on stdin, answers on stdout.
    static int childMain(uid_t uid);
    static constexpr const char* childArgument = "--fold-analytics";

    static std::optional<Report> fold(const QString& container, const Request& request, const LedgerCalendar& calendar);

private:
    void fold();
    AnalyticsDocument freshDelta() const;

    Options options_;
    AnalyticsDocument delta_;
    QSet<QString> expected_;
    std::optional<double> startedAt_;
};

} // namespace halvo
