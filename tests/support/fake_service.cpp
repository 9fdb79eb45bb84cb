#include "support/fake_service.h"
#include "support/json_lines.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace halvo::test {

namespace {
// Wall-clock guards against a hung child only; no test outcome depends on them.
constexpr int startupLimitMs = 120000;
// Also bounds the wait for the child to exit in the destructor.
constexpr int replyLimitMs = 20000;
} // namespace

FakeAnswer FakeAnswer::json(int status, const QByteArray& body)
{
    FakeAnswer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = body;
    return a;
}

// Only the size travels to the service, so a large body need not be built here or sent through the
// pipe.
FakeAnswer FakeAnswer::ofSize(qint64 bytes, bool chunked)
{
    FakeAnswer a;
    a.bodySize = bytes;
    a.chunked = chunked;
    return a;
}

QJsonObject FakeAnswer::toJson() const
{
    // Indexed by the enum's numeric value, so the order must match its enumerators, and a new one
    // needs its entry at the same position.
    static const char* const actions[] = {"respond", "drop", "dropAfterHeaders", "stall", "hold"};
    QJsonArray headerList;
    for (const auto& [name, value] : headers)
        headerList.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    QJsonObject o{{QStringLiteral("action"), QLatin1String(actions[int(action)])},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("headers"), headerList},
                  {QStringLiteral("chunked"), chunked},
                  {QStringLiteral("delayMs"), delayMs}};
    // A size of 0 or more takes precedence over body. Otherwise the bytes go as base64, since a
    // JSON string cannot hold arbitrary binary data.
    if (bodySize >= 0)
        o.insert(QStringLiteral("bodySize"), bodySize);
    else
        o.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64()));
    return o;
}

FakeService::FakeService() : FakeService(Options{})
{
}

FakeService::FakeService(Options options) : process_(std::make_unique<QProcess>())
{
    QStringList args{QStringLiteral("--key"), options.keyType};
    if (options.selfSigned)
        args << QStringLiteral("--self-signed");
    // Error output goes straight to the test's own, which leaves standard output to the JSON lines
    // alone.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral(HALVO_FAKE_SERVICE_PATH), args);
    if (!process_->waitForStarted(startupLimitMs)) {
        ADD_FAILURE() << "the local service stand-in did not start: " << process_->errorString().toStdString();
        // Leaves url_ unset, so isRunning() stays false and later commands fail at once without
        // waiting.
        return;
    }
    const QDeadlineTimer deadline(startupLimitMs);
    // The line may arrive in pieces, so reading goes on until a newline, the child's exit or the
    // deadline.
    while (!output_.contains('\n') && process_->state() == QProcess::Running && !deadline.hasExpired()) {
        process_->waitForReadyRead(int(deadline.remainingTime()));
        output_ += process_->readAllStandardOutput();
    }
    const qsizetype newline = output_.indexOf('\n');
    const QJsonObject ready = QJsonDocument::fromJson(output_.left(newline)).object();
    // Removes the line and its newline: with the newline at index 120, 121 bytes go and the rest
    // is kept for replies. With none the index is -1 and nothing is removed.
    output_.remove(0, newline + 1);
    if (!ready.value(QStringLiteral("ready")).toBool()) {
        ADD_FAILURE() << "the local service stand-in did not become ready";
        return;
    }
    url_ = QUrl(ready.value(QStringLiteral("url")).toString());
    const QJsonObject pins = ready.value(QStringLiteral("pins")).toObject();
    leafPin_ = pins.value(QStringLiteral("leaf")).toString();
    intermediatePin_ = pins.value(QStringLiteral("intermediate")).toString();
    rootPin_ = pins.value(QStringLiteral("root")).toString();
    anchors_ = QSslCertificate::fromData(ready.value(QStringLiteral("rootPem")).toString().toLatin1(), QSsl::Pem);
    chain_ = QSslCertificate::fromData(ready.value(QStringLiteral("chainPem")).toString().toLatin1(), QSsl::Pem);
    demoKey_ = ready.value(QStringLiteral("demoKey")).toString();
    demoAccountId_ = ready.value(QStringLiteral("demoAccountId")).toString();
}

FakeService::~FakeService()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->closeWriteChannel(); // end of input ends the service
    if (!process_->waitForFinished(replyLimitMs)) {
        process_->kill();
        // Waits again after the kill, so that the QProcess is not destroyed while its child still
        // runs.
        process_->waitForFinished();
    }
}

bool FakeService::isRunning() const
{
    // The address is set only after the ready line, so a child that started but never announced
    // itself does not count as running.
    return process_->state() == QProcess::Running && url_.isValid();
}

QUrl FakeService::url(const QString& path) const
{
    QUrl u = url_;
    u.setPath(path);
    return u;
}

void FakeService::route(const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers)
{
    routeCommand("route", method, path, answers);
}

void FakeService::answerNext(const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers)
{
    routeCommand("answerNext", method, path, answers);
}

// Shared by route and answerNext, which differ only in the op they send. The answers keep the
// order of the list.
void FakeService::routeCommand(const char* op, const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers)
{
    QJsonArray list;
    for (const FakeAnswer& a : answers)
        list.append(a.toJson());
    command({{QStringLiteral("op"), QLatin1String(op)},
             {QStringLiteral("method"), QString::fromLatin1(method)},
             {QStringLiteral("path"), path},
             {QStringLiteral("answers"), list}});
}

void FakeService::reset()
{
    command({{QStringLiteral("op"), QStringLiteral("reset")}});
}

void FakeService::revokeCredentials()
{
    command({{QStringLiteral("op"), QStringLiteral("revokeCredentials")}});
}

void FakeService::release()
{
    command({{QStringLiteral("op"), QStringLiteral("release")}});
}

void FakeService::expireTokens()
{
    command({{QStringLiteral("op"), QStringLiteral("expireTokens")}});
}

void FakeService::requireSessions(bool on)
{
    command({{QStringLiteral("op"), QStringLiteral("requireSessions")}, {QStringLiteral("on"), on}});
}

void FakeService::dropAfterActing(const QByteArray& method, const QString& path, int count)
{
    command({{QStringLiteral("op"), QStringLiteral("dropAfterActing")},
             {QStringLiteral("method"), QString::fromLatin1(method)},
             {QStringLiteral("path"), path},
             {QStringLiteral("count"), count}});
}

bool FakeService::suspendAccount(const QString& keyOrId)
{
    return accountCommand("suspendAccount", keyOrId);
}

bool FakeService::commitKeyChange(const QString& keyOrId)
{
    return accountCommand("commitKeyChange", keyOrId);
}

bool FakeService::accountCommand(const char* op, const QString& keyOrId)
{
    QJsonObject c{{QStringLiteral("op"), QLatin1String(op)}};
    // An empty argument leaves the field out instead of sending an empty name.
    if (!keyOrId.isEmpty())
        c.insert(QStringLiteral("account"), keyOrId);
    // A failed command returns an empty object, whose missing ok reads as false.
    return command(c).value(QStringLiteral("ok")).toBool();
}

QString FakeService::changeKeyElsewhere(const QString& keyOrId)
{
    QJsonObject c{{QStringLiteral("op"), QStringLiteral("changeKeyElsewhere")}};
    if (!keyOrId.isEmpty())
        c.insert(QStringLiteral("account"), keyOrId);
    // The result is an empty string if the reply carries no key.
    return command(c).value(QStringLiteral("key")).toString();
}

bool FakeService::deleteAccountElsewhere(const QString& keyOrId)
{
    QJsonObject c{{QStringLiteral("op"), QStringLiteral("deleteAccountElsewhere")}};
    if (!keyOrId.isEmpty())
        c.insert(QStringLiteral("account"), keyOrId);
    return command(c).value(QStringLiteral("ok")).toBool();
}

bool FakeService::appendToChain(const QList<QSslCertificate>& certificates)
{
    // The certificates are joined in list order into one PEM text, which is plain ASCII and so
    // survives the Latin-1 conversion.
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates)
        pem += certificate.toPem();
    return command({{QStringLiteral("op"), QStringLiteral("appendToChain")}, {QStringLiteral("pem"), QString::fromLatin1(pem)}})
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonArray FakeService::requests()
{
    return command({{QStringLiteral("op"), QStringLiteral("requests")}}).value(QStringLiteral("requests")).toArray();
}

bool FakeService::waitForRequests(int count)
{
    // Passing true keeps this thread's event loop running during the wait; blocking here would
    // hold back the very requests being counted.
    return command({{QStringLiteral("op"), QStringLiteral("waitForRequests")}, {QStringLiteral("count"), count}}, true)
        .value(QStringLiteral("ok"))
        .toBool();
}

QJsonObject FakeService::command(QJsonObject command, bool spinEventLoop)
{
    if (!isRunning()) {
        ADD_FAILURE() << "the local service stand-in is not running";
        return {};
    }
    const qint64 id = nextId_++;
    command.insert(QStringLiteral("id"), id);
    // Compact JSON contains no raw line breaks, so the added newline marks the end of the command.
    process_->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_->waitForBytesWritten(replyLimitMs);
    return readReply(id, spinEventLoop);
}

QJsonObject FakeService::readReply(qint64 id, bool spinEventLoop)
{
    const QDeadlineTimer deadline(replyLimitMs);
    for (;;) {
        // Looks at the buffer before waiting, because the reply may have come in with an earlier
        // read. This also finds a reply written just before the child exited.
        if (const auto reply = takeReply(output_, id))
            return *reply;
        if (deadline.hasExpired() || process_->state() != QProcess::Running) {
            ADD_FAILURE() << "no answer from the local service stand-in";
            return {};
        }
        if (spinEventLoop) {
            // The client under test needs the event loop to send what the service waits for.
            QEventLoop loop;
            QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
            QObject::connect(process_.get(), &QProcess::finished, &loop, &QEventLoop::quit);
            // Ends the loop at the deadline even if the child stays silent; the next pass then
            // reports the failure.
            QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            process_->waitForReadyRead(int(deadline.remainingTime()));
        }
        // Runs after either kind of wait. A partial line simply stays in the buffer for another
        // pass.
        output_ += process_->readAllStandardOutput();
    }
}

} // namespace halvo::test
