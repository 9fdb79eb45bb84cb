/*
 * Counts tunnel starts and protected seconds for one owner and folds them into that owner's
 * analytics folder, in this process or in a child that has become the user. started() and
 * stopped() add to delta_; fold() moves it into sent_ and hands it to the runner; folded() takes
 * the outcome back and returns unstored counts to delta_. With a worker, only the runner leaves
 * the calling thread: the outcome is queued back through context_, so the counts need no lock.
 * Parent and child talk in JSON over stdin and stdout.
 */
#include "tunnel_analytics_host.h"

#include "shared/app_group.h"
#include "shared/halvo_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThreadPool>
#include <QUuid>

#include <cmath>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace halvo {

namespace {

using Kind = AppGroup::TunnelAnalyticsFold::Kind;

// These names are what the child writes and the parent compares, so both directions go through
// this one function.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::written: return QStringLiteral("written");
    case Kind::resetDetected: return QStringLiteral("resetDetected");
    case Kind::deferred: break;
    }
    return QStringLiteral("deferred");
}

// Only the folder is required. A missing "pending" reads as false, and an unknown outcome leaves
// the default, deferred, with which the counts are kept. Bytes that are not JSON become an empty
// object and fail the folder check.
std::optional<TunnelAnalyticsHost::Report> decodeReport(const QByteArray& bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    if (!object.value(QLatin1StringView("folder")).isString())
        return std::nullopt;
    TunnelAnalyticsHost::Report report;
    report.folder = object.value(QLatin1StringView("folder")).toString();
    report.isPending = object.value(QLatin1StringView("pending")).toBool();
    const QString outcome = object.value(QLatin1StringView("outcome")).toString();
    for (Kind kind : {Kind::written, Kind::resetDetected, Kind::deferred})
        if (kindName(kind) == outcome)
            report.outcome = kind;
    return report;
}

QByteArray encodeReport(const TunnelAnalyticsHost::Report& report)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("folder"), report.folder},
                                     {QStringLiteral("pending"), report.isPending},
                                     {QStringLiteral("outcome"), kindName(report.outcome)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray TunnelAnalyticsHost::Request::encode() const
{
    QJsonArray folders;
    for (const QString& folder : expected)
        folders.append(folder);
    // The delta travels as a string holding its own encoding, so AnalyticsDocument alone decides
    // how it is written and read.
    return QJsonDocument(QJsonObject{{QStringLiteral("delta"), QString::fromUtf8(delta.encode())},
                                     {QStringLiteral("expected"), folders},
                                     {QStringLiteral("now"), now}})
        .toJson(QJsonDocument::Compact);
}

std::optional<TunnelAnalyticsHost::Request> TunnelAnalyticsHost::Request::decode(const QByteArray& bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    auto delta = AnalyticsDocument::decode(object.value(QLatin1StringView("delta")).toString().toUtf8(),
                                           AnalyticsLedger::currentCalendar(), 0);
    // An undecodable delta or a "now" that is no number rejects the request. A missing "expected"
    // is accepted as an empty set.
    if (!delta || !object.value(QLatin1StringView("now")).isDouble())
        return std::nullopt;
    Request request{*delta, {}, object.value(QLatin1StringView("now")).toDouble()};
    for (const QJsonValue& folder : object.value(QLatin1StringView("expected")).toArray())
        request.expected.insert(folder.toString());
    return request;
}

TunnelAnalyticsHost::TunnelAnalyticsHost(Options options) : options_(std::move(options)), context_(std::make_unique<QObject>())
{
    delta_ = freshDelta();
}

TunnelAnalyticsHost::~TunnelAnalyticsHost()
{
    // A fold under way refers to this host's context until its task ends.
    if (sent_ && options_.worker)
        options_.worker->waitForDone();
}

AnalyticsDocument TunnelAnalyticsHost::freshDelta() const
{
    return AnalyticsDocument(QUuid::createUuid(), options_.now());
}

void TunnelAnalyticsHost::started()
{
    const double now = options_.now();
    delta_.add(1, AnalyticsLedger::Key::tunnelStarts, std::nullopt, std::nullopt, now, options_.calendar());
    startedAt_ = now;
    // Set before fold(), which clears it only when it takes the delta. If fold() returns early,
    // the mark stays for finish() to see.
    owed_ = true;
    fold();
}

void TunnelAnalyticsHost::stopped()
{
    // A stop without a start, or a second stop, adds nothing, since the first stop resets
    // startedAt_.
    if (!startedAt_)
        return;
    const double now = options_.now();
    // Part seconds are dropped: a start at 100.0 and a stop at 161.9 count 61.
    const auto seconds = static_cast<std::int64_t>(std::floor(now - *startedAt_));
    delta_.addProtectedTime(seconds, std::nullopt, now, options_.calendar());
    startedAt_.reset();
    owed_ = true;
    fold();
}

void TunnelAnalyticsHost::finish()
{
    // Counts that an earlier fold gave back get one more try here. If that is deferred too, the
    // loop below still ends, because folded() starts another fold only when again_ is set.
    if (owed_ && !sent_)
        fold();
    while (sent_ && options_.worker) {
        options_.worker->waitForDone();
        // The outcome waits in this thread's queue; it may start the next fold.
        QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
    }
}

void TunnelAnalyticsHost::fold()
{
    if (!options_.runner)
        return;
    if (sent_) {
        again_ = true;
        return;
    }
    // The fresh delta takes the counts that arrive while this fold runs. A filled sent_ is also
    // the mark that a fold is under way.
    sent_ = std::exchange(delta_, freshDelta());
    owed_ = false;
    const Request request{*sent_, expected_, options_.now()};
    // Without a worker the outcome is handled before fold() returns, so sent_ is empty again by
    // then.
    if (!options_.worker) {
        folded(options_.runner(request));
        return;
    }
    // The runner and request are copied into the task, while this and context are plain pointers:
    // they stay valid because the destructor waits for the pool. The queued call runs folded() on
    // the thread context_ lives in, not on the worker.
    options_.worker->start([this, runner = options_.runner, request, context = context_.get()] {
        const auto report = runner(request);
        QMetaObject::invokeMethod(
            context, [this, report] { folded(report); }, Qt::QueuedConnection);
    });
}

void TunnelAnalyticsHost::folded(const std::optional<Report>& report)
{
    // Emptied first, so that the fold() at the end does not take this one for still running.
    AnalyticsDocument sent = *std::exchange(sent_, std::nullopt);
    // Counts no one stored are counted again with the next fold.
    const auto keep = [&] {
        delta_ = sent.merge(delta_);
        owed_ = true;
    };
    if (!report) {
        keep();
    } else {
        switch (report->outcome) {
        // Later requests name this folder, which tells the fold that a document of ours should
        // already be there.
        case Kind::written: expected_.insert(report->folder); break;
        case Kind::resetDetected:
            // Pending was adopted by the application, which now holds those counts: ours still count.
            // An account folder was erased: its counts go with it.
            expected_.remove(report->folder);
            if (report->isPending)
                keep();
            break;
        case Kind::deferred: keep(); break;
        }
    }
    // A deferral alone does not fold again at once; its counts wait for the next start, stop or
    // finish(). Only counts that came in meanwhile start another fold here.
    if (std::exchange(again_, false))
        fold();
}

std::optional<TunnelAnalyticsHost::Report> TunnelAnalyticsHost::fold(const QString& container, const Request& request,
                                                                     const LedgerCalendar& calendar)
{
    const auto folder = AppGroup::tunnelAnalyticsDirectory(container);
    if (!folder)
        return std::nullopt;
    const auto result = AppGroup::foldTunnelAnalytics(request.delta, request.expected.contains(folder->url), folder->url,
                                                      request.now, calendar);
    return Report{folder->url, folder->isPending, result.kind};
}

TunnelAnalyticsHost::Runner TunnelAnalyticsHost::inProcess(std::function<std::optional<QString>()> container)
{
    // The container is asked for at each fold, so a change of folder is followed.
    return [container = std::move(container)](const Request& request) -> std::optional<Report> {
        const auto root = container();
        if (!root)
            return std::nullopt;
        return fold(*root, request, AnalyticsLedger::currentCalendar());
    };
}

// Blocks the calling thread for up to about 16 seconds (5 to start, 10 to finish, 1 after a kill),
// hence the worker. No report and a deferred one both make folded() keep the counts.
TunnelAnalyticsHost::Runner TunnelAnalyticsHost::asUser(uid_t uid, QString executable)
{
    return [uid, executable = std::move(executable)](const Request& request) -> std::optional<Report> {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(executable, {QString::fromLatin1(childArgument), QString::number(uid)});
        if (!child.waitForStarted(5000))
            return std::nullopt;
        child.write(request.encode());
        // The child reads until its limit or the end of input; with the channel left open it would
        // go on waiting.
        child.closeWriteChannel();
        // A fold is a few small file operations; one that hangs is given up, its delta kept.
        if (!child.waitForFinished(10000)) {
            child.kill();
            // Collects the killed child before the QProcess is destroyed.
            child.waitForFinished(1000);
            HalvoLog::error(HalvoLog::category("metrics"),
                            QStringLiteral("tunnel: analytics fold did not finish — kept for the next one"));
            return Report{{}, false, Kind::deferred};
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return Report{{}, false, Kind::deferred};
        const QByteArray out = child.readAllStandardOutput();
        if (out.trimmed() == "none")
            return std::nullopt;
        return decodeReport(out).value_or(Report{{}, false, Kind::deferred});
    };
}

// Exits with 2 when the user or home is not found, 3 when the identity did not change, 4 for an
// unreadable request and 5 when stdout cannot be opened. The parent treats all of them as
// deferred.
int TunnelAnalyticsHost::childMain(uid_t uid)
{
    // Become the user before anything of theirs is opened.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid returns 0 with found left null, so both are checked. The entry's strings
    // point into buffer.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return 2;
    const gid_t gid = found->pw_gid;
    const QString home = QFile::decodeName(found->pw_dir);
    // The order matters: once the uid is given up, the process may no longer change its groups.
    // Supplementary groups are cleared, leaving the user's primary group alone.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        return 3;
    // Reads back the real, effective and saved ids, as a saved root id would allow a way back. The
    // setuid(0) is a probe that has to fail; it is skipped for uid 0, where it would succeed.
    uid_t ru = 0, eu = 0, su = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid || ::getresgid(&rg, &eg, &sg) != 0 || rg != gid
        || eg != gid || sg != gid || (uid != 0 && ::setuid(0) == 0))
        return 3;

    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 4;
    // Twice the document limit leaves room for the escaping of the delta inside the outer JSON. A
    // longer request is cut off, fails to parse and ends with 4.
    const auto request = Request::decode(in.read(AnalyticsLedger::maxDocumentBytes * 2));
    if (!request)
        return 4;
    // The user's default data folder: a custom XDG_DATA_HOME of theirs is not seen here.
    const QString container = AppGroup::installedContainer(home);
    const auto report = fold(container, *request, AnalyticsLedger::currentCalendar());
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 5;
    // "none" tells the parent that there was no folder to fold into, as distinct from a fold that
    // was deferred.
    out.write(report ? encodeReport(*report) : QByteArray("none"));
    return 0;
}

} // namespace halvo
