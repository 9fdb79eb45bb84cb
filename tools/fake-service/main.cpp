// The local HTTPS stand-in of the service. Made for the tests and the demo; it listens on
// 127.0.0.1 only and ends with its parent (parent death signal, and end of its standard input).
//
//   halvo-fake-service [--key ec256|ec384|ec521|rsa2048|rsa3072|rsa4096] [--self-signed] [--port N]
//                      [--ca-out FILE] [--demo-key KEY] [--announcements-fallback] [--require-sessions]
//
// At start it makes a fresh key pair and certificate chain (never stored, except the root
// certificate when --ca-out names a file), then prints one JSON line on standard output:
//   {"ready":true,"url":"https://127.0.0.1:PORT","port":PORT,"rootPem":"...","chainPem":"...",
//    "pins":{"leaf":"...","intermediate":"...","root":"..."},"demoKey":"...","demoAccountId":"..."}
// Besides scripted routes it answers enrolment, sign-up and sign-in with state of its own, and
// holds one demo account (a random key, or the one from --demo-key). With --require-sessions the
// node list, the exit address and the tunnel configuration answer only a signed-in session.
// Each later line on standard input is a JSON command, answered by one JSON line with the same "id":
//   {"id":1,"op":"route","method":"GET","path":"/x","answers":[{"status":503,
//     "headers":[["Retry-After","2"]],"body":"...","bodyBase64":"...","bodySize":N,"chunked":false,
//     "delayMs":0,"action":"respond|drop|dropAfterHeaders|stall|hold"}, ...]}   (the last answer repeats;
//     "hold" waits for a "release", then answers as the route would without it)
//   {"id":2,"op":"requests"}                  -> {"id":2,"ok":true,"requests":[...]}
//       (each {"method","target","headers","connection":N,"bodyBase64"}; N counts connections from 1)
//   {"id":3,"op":"waitForRequests","count":N} -> answered once N requests have arrived
//   {"id":4,"op":"reset"}                     -> routes back to the health probe only
//   {"id":5,"op":"appendToChain","pem":"..."} -> later handshakes also send these certificates
//   {"id":6,"op":"revokeCredentials"}         -> every device credential issued so far is refused
//   {"id":7,"op":"suspendAccount","account":"key or id"} -> that account (default: the demo account) is suspended
//   {"id":8,"op":"expireTokens"}              -> every access token issued so far gets 401 "token_expired"
//   {"id":9,"op":"dropAfterActing","method":"POST","path":"/x","count":1} -> the stateful route acts,
//       then drops the connection instead of answering (count times)
//   {"id":10,"op":"answerNext","method":"POST","path":"/x","answers":[...]} -> the route's next
//       requests get these answers, one each, then it answers as before
//   {"id":11,"op":"commitKeyChange","account":"key or id"} -> that account's (default: the demo
//       account's) prepared key becomes its key, as when a confirm's answer was lost
//   {"id":12,"op":"changeKeyElsewhere","account":"key or id"} -> {"id":12,"ok":true,"key":"..."}: another
//       device changes that account's key (default: the demo account); its sessions end as rotated
//   {"id":13,"op":"deleteAccountElsewhere","account":"key or id"} -> another device deletes the account
//   {"id":14,"op":"requireSessions","on":true} -> the node list, the exit address and the tunnel
//       configuration answer only a signed-in session (until the next reset, which goes back to
//       --require-sessions)
//   {"id":15,"op":"release"}                  -> the requests held by "hold" answers are answered now

#include "fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace halvo;

namespace {

void writeLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QList<FakeAnswer> answersOf(const QJsonObject& command)
{
    QList<FakeAnswer> answers;
    for (const QJsonValue& a : command.value(QStringLiteral("answers")).toArray())
        answers.append(FakeAnswer::fromJson(a.toObject()));
    return answers;
}

void runCommand(FakeService& service, const QJsonObject& command)
{
    const QJsonValue id = command.value(QStringLiteral("id"));
    const QString op = command.value(QStringLiteral("op")).toString();
    if (op == u"route") {
        service.setRoute(command.value(QStringLiteral("method")).toString().toLatin1(),
                         command.value(QStringLiteral("path")).toString().toUtf8(), answersOf(command));
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"answerNext") {
        service.answerNext(command.value(QStringLiteral("method")).toString().toLatin1(),
                           command.value(QStringLiteral("path")).toString().toUtf8(), answersOf(command));
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"requests") {
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}, {QStringLiteral("requests"), service.requests()}});
    } else if (op == u"waitForRequests") {
        service.whenRequests(command.value(QStringLiteral("count")).toInt(), [id] {
            writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
        });
    } else if (op == u"appendToChain") {
        const auto certificates = QSslCertificate::fromData(command.value(QStringLiteral("pem")).toString().toLatin1(), QSsl::Pem);
        if (!certificates.isEmpty())
            service.appendToChain(certificates);
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), !certificates.isEmpty()}});
    } else if (op == u"revokeCredentials") {
        service.accounts().revokeCredentials();
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"suspendAccount") {
        const QString account = command.value(QStringLiteral("account")).toString(service.accounts().demoKey());
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), service.accounts().suspendAccount(account)}});
    } else if (op == u"commitKeyChange") {
        const QString account = command.value(QStringLiteral("account")).toString(service.accounts().demoKey());
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), service.accounts().commitKeyChange(account)}});
    } else if (op == u"expireTokens") {
        service.accounts().expireTokens();
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"dropAfterActing") {
        service.dropAfterActing(command.value(QStringLiteral("method")).toString().toLatin1(),
                                command.value(QStringLiteral("path")).toString().toUtf8(),
                                command.value(QStringLiteral("count")).toInt(1));
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"changeKeyElsewhere") {
        const QString account = command.value(QStringLiteral("account")).toString(service.accounts().demoKey());
        const QString key = service.accounts().changeKeyElsewhere(account);
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), !key.isEmpty()}, {QStringLiteral("key"), key}});
    } else if (op == u"deleteAccountElsewhere") {
        const QString account = command.value(QStringLiteral("account")).toString(service.accounts().demoKey());
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), service.accounts().deleteAccountElsewhere(account)}});
    } else if (op == u"requireSessions") {
        service.setRequiresSessions(command.value(QStringLiteral("on")).toBool(true));
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"release") {
        service.release();
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else if (op == u"reset") {
        service.reset();
        writeLine({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}});
    } else {
        writeLine(
            {{QStringLiteral("id"), id}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown op")}});
    }
}

} // namespace

int main(int argc, char** argv)
{
    const pid_t parent = getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 1; // the parent is already gone

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("key type"), QStringLiteral("type"),
                                       QStringLiteral("ec256"));
    const QCommandLineOption selfSignedOption(QStringLiteral("self-signed"), QStringLiteral("one self-signed leaf"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("port (0: any)"), QStringLiteral("port"),
                                        QStringLiteral("0"));
    const QCommandLineOption caOutOption(QStringLiteral("ca-out"), QStringLiteral("write the root certificate here"),
                                         QStringLiteral("file"));
    const QCommandLineOption demoKeyOption(QStringLiteral("demo-key"), QStringLiteral("the demo account's key"),
                                           QStringLiteral("key"));

    const QCommandLineOption fallbackOption(QStringLiteral("announcements-fallback"),
                                            QStringLiteral("answer announcements as the edge's fallback copy"));
    const QCommandLineOption sessionsOption(
        QStringLiteral("require-sessions"),
        QStringLiteral("the catalogue and tunnel configuration answer only a signed-in session"));
    parser.addOptions({keyOption, selfSignedOption, portOption, caOutOption, demoKeyOption, fallbackOption, sessionsOption});
    parser.addHelpOption();
    parser.process(app);

    QString error;
    auto keys = makeKeyMaterial(parser.value(keyOption), parser.isSet(selfSignedOption), &error);
    if (!keys) {
        std::fprintf(stderr, "halvo-fake-service: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(caOutOption)) {
        QFile out(parser.value(caOutOption));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(keys->rootPem) < 0) {
            std::fprintf(stderr, "halvo-fake-service: cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
    }
    const QJsonObject pins{{QStringLiteral("leaf"), keys->leafPin},
                           {QStringLiteral("intermediate"), keys->intermediatePin},
                           {QStringLiteral("root"), keys->rootPin}};
    const QString rootPem = QString::fromLatin1(keys->rootPem);
    QByteArray chainPem;
    for (const QSslCertificate& certificate : keys->servedChain)
        chainPem += certificate.toPem();

    FakeService service(std::move(*keys), parser.value(demoKeyOption));
    service.setEdgeFallback(parser.isSet(fallbackOption));
    service.setRequiresSessionsByDefault(parser.isSet(sessionsOption));
    service.reset();
    if (!service.start(quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "halvo-fake-service: cannot listen: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    const QString url = QStringLiteral("https://127.0.0.1:%1").arg(service.serverPort());
    writeLine({{QStringLiteral("ready"), true},
               {QStringLiteral("url"), url},
               {QStringLiteral("port"), int(service.serverPort())},
               {QStringLiteral("rootPem"), rootPem},
               {QStringLiteral("chainPem"), QString::fromLatin1(chainPem)},
               {QStringLiteral("pins"), pins},
               {QStringLiteral("demoKey"), service.accounts().demoKey()},
               {QStringLiteral("demoAccountId"), service.accounts().demoAccountId()}});
    std::fprintf(stderr, "halvo-fake-service: listening on %s\n", qPrintable(url));

    // Commands on standard input; its end (the parent closed it or died) ends the service.
    QByteArray pending;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, n);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (line.isEmpty())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                runCommand(service, doc.object());
            else
                writeLine({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not JSON")}});
        }
    });
    return app.exec();
}
