#pragma once

#include "shared/analytics_document.h"
#include "shared/tunnel_analytics.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QObject;
class QThreadPool;

namespace halvo {

// The tunnel service's analytics for one user: one start counted per tunnel start, protected
// seconds from start to stop, folded into that user's "analytics-tunnel.json" at each start and
// stop. A fold runs on the worker when one is given, one at a time; counts gathered while it runs
// wait for the next.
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
        // Runs the folds (a fold may wait seconds on its child); on the calling thread when null.
        // The outcomes come back on the calling thread's event loop.
        QThreadPool* worker = nullptr;
    };

    explicit TunnelAnalyticsHost(Options options);
    ~TunnelAnalyticsHost();

    void started();
    void stopped();
    // The service is ending: folds what no fold has taken yet and waits until every fold ended.
    void finish();

    // The counts no fold has stored yet (the one under way excluded).
    const AnalyticsDocument& delta() const { return delta_; }
    bool folding() const { return sent_.has_value(); }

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
    void folded(const std::optional<Report>& report);
    AnalyticsDocument freshDelta() const;

    Options options_;
    AnalyticsDocument delta_;
    std::optional<AnalyticsDocument> sent_; // the counts of the fold under way
    bool owed_ = false;                     // delta_ holds counts no fold has taken
    bool again_ = false;                    // counts came in while a fold ran
    QSet<QString> expected_;
    std::optional<double> startedAt_;
    std::unique_ptr<QObject> context_; // where the worker's outcomes are delivered
};

} // namespace halvo
