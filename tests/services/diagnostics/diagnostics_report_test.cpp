/*
 * Checks the text that DiagnosticsReport builds from an Input, as whole reports against golden
 * files and as single lines, cuts and redactions. Tests of the full text start from fullInput() or
 * a bare Input, change the fields they are about and render in UTC, so the machine's time zone
 * does not decide the result. Timestamps derive from one constant instant, which lets expected
 * strings be spelled out to the millisecond. The golden test needs HALVO_DIAGNOSTICS_GOLDEN to
 * name the directory that holds its files.
 */
#include "services/diagnostics/diagnostics_report.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace halvo;
using DiagnosticsReport::Input;

namespace {

// Single-digit hour, minute and second and the 42 ms make zero-padding visible: utcStyle() must
// give 09:05:07.042, while localTimestamp() drops the milliseconds.
const QDateTime generated = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7, 42), QTimeZone::utc());

QString renderUTC(const Input& input)
{
    return DiagnosticsReport::render(input, QTimeZone::utc());
}

// Other tests lean on these values. The tunnel test expects the start 3600 s before the report,
// printed as 08:05:07.042Z, and 2048 bytes of config; the secrets test dereferences accountID and
// appends to stages[0], so both must stay filled in.
Input fullInput()
{
    Input input;
    input.generatedAt = generated;
    input.deviceLines = {QStringLiteral("App: 1.4.0 (812)"), QStringLiteral("OS: Debian GNU/Linux 12"),
                         QStringLiteral("Device: ThinkPad X1")};
    input.accountID = QStringLiteral("acc-1");
    input.probeHost = QStringLiteral("api.halvo.example");
    input.path = DiagnosticsPath{QStringLiteral("Wi-Fi"), QStringLiteral("satisfied"), true, false, true, false, false};
    // One list with all four outcomes: ok, failed, skipped and not reached. Order matters, since
    // the verdict names the first failed stage, here TLS.
    input.stages = {
        {QStringLiteral("DNS"), ProbeStatus::ok(QStringLiteral("1 address(es), A only: 192.0.2.7")), 31},
        {QStringLiteral("TCP :443"), ProbeStatus::ok(QStringLiteral("connected")), 40},
        {QStringLiteral("TLS"), ProbeStatus::failed(QStringLiteral("The host name did not match")), 52},
        {QStringLiteral("SPKI pin"), ProbeStatus::skipped(QStringLiteral("not enforced in this build")), std::nullopt},
        {QStringLiteral("HTTP"), ProbeStatus::notReached(), std::nullopt},
    };
    TunnelDiagnostics::State state;
    state.running = false;
    state.startedAt = SecondsDate(generated.addSecs(-3600));
    state.configBytes = 2048;
    input.tunnel = DiagnosticsTunnel{true,
                                     QStringLiteral("disconnected"),
                                     state,
                                     std::nullopt,
                                     {{SecondsDate(generated.addSecs(-3700)), QStringLiteral("startRequested"), std::nullopt},
                                      {SecondsDate(generated.addSecs(-3600)), QStringLiteral("startFailed"), 3}},
                                     true};
    // The second message holds a line break, which the report prints as a space so that one entry
    // stays on one line.
    input.logLines = {{generated.addSecs(-60), QStringLiteral("vpn"), QStringLiteral("connect: tunnel up")},
                      {generated.addSecs(-30), QStringLiteral("auth"), QStringLiteral("token refreshed\nfor acc-1")}};
    return input;
}

// An ASSERT_ macro returns only from the function it stands in, so a golden file that cannot be
// opened ends this helper while the calling test goes on to its next file.
void expectGolden(const QString& name, const QString& text)
{
    const QString path = QDir(qEnvironmentVariable("HALVO_DIAGNOSTICS_GOLDEN")).filePath(name);
    // When the variable is set, even to an empty value, the golden file is rewritten and then read
    // back, so the comparison below no longer tests the report against its earlier text.
    if (qEnvironmentVariableIsSet("HALVO_UPDATE_GOLDEN")) {
        // Scoped to this block on purpose of order: the destructor flushes and closes the file
        // before it is opened again for reading.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(text.toStdString(), QString::fromUtf8(file.readAll()).toStdString());
}

// Searching the resulting list matches whole lines, not substrings, so extra text before or after
// an expected line makes a test fail.
QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}

} // namespace

TEST(DiagnosticsReport, GoldenRendersOfAnEmptyAndAFullInput)
{
    // Not quite empty: the tunnel has an installed profile and a status, while stages, log lines,
    // path and account keep their defaults.
    Input empty;
    empty.generatedAt = generated;
    empty.tunnel.profileInstalled = true;
    empty.tunnel.connectionStatus = QStringLiteral("disconnected");
    expectGolden(QStringLiteral("empty.txt"), renderUTC(empty));
    expectGolden(QStringLiteral("full.txt"), renderUTC(fullInput()));
}

// The offset shifts the clock time as well as the suffix. One hour turns 09:05:07 into
// 10:05:07+01:00; minus 19800 s gives 03:35:07-05:30, which covers a negative offset with a half
// hour. A zero offset in UTC prints Z instead of +00:00.
TEST(DiagnosticsReport, LocalTimestampCarriesTheOffsetOrZ)
{
    EXPECT_EQ(DiagnosticsReport::localTimestamp(generated, QTimeZone(3600)).toStdString(), "2026-03-01 10:05:07+01:00");
    EXPECT_EQ(DiagnosticsReport::localTimestamp(generated, QTimeZone(-(5 * 3600 + 1800))).toStdString(),
              "2026-03-01 03:35:07-05:30");
    EXPECT_EQ(DiagnosticsReport::localTimestamp(generated, QTimeZone::utc()).toStdString(), "2026-03-01 09:05:07Z");
    EXPECT_EQ(DiagnosticsReport::utcStyle(generated).toStdString(), "2026-03-01T09:05:07.042Z");
}

// Names are filled up to nine characters and followed by two spaces, so after DNS or HTTP the
// status starts at offset 11. Longer names are kept whole and push the status right: ten
// characters move it to offset 12. The status with its gap takes 12 characters. A time is printed
// only for ok and failed stages that have one; 0 ms counts as a time, while the 9 and 12 given to
// the skipped and unreached stages are dropped.
TEST(DiagnosticsReport, StageLinesPadNamesAndKeepTheStatusColumn)
{
    const struct {
        ProbeStage stage;
        const char* line;
    } cases[] = {
        {{QStringLiteral("DNS"), ProbeStatus::ok(QStringLiteral("d")), 31}, "DNS        ok          d (31 ms)"},
        {{QStringLiteral("0123456789"), ProbeStatus::failed(QStringLiteral("x")), 0}, "0123456789  FAILED      x (0 ms)"},
        {{QStringLiteral("0123456789ab"), ProbeStatus::skipped(QStringLiteral("why")), 9}, "0123456789ab  skipped     why"},
        {{QStringLiteral("HTTP"), ProbeStatus::notReached(), 12}, "HTTP       not reached"},
        {{QStringLiteral("TLS"), ProbeStatus::failed(QStringLiteral("e")), std::nullopt}, "TLS        FAILED      e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticsReport::stageLine(c.stage).toStdString(), c.line);
}

// Only a failed status counts as a failure. Skipped and unreached stages alone still give the
// passing verdict, and an empty list has a wording of its own. With C and D both failed, list
// order decides and C is named.
TEST(DiagnosticsReport, VerdictNamesTheFirstFailureOrSaysWhatRan)
{
    Input input;
    input.generatedAt = generated;
    EXPECT_TRUE(lines(renderUTC(input)).contains(QStringLiteral("No probe ran.")));
    input.stages = {{QStringLiteral("A"), ProbeStatus::skipped(QStringLiteral("r")), {}},
                    {QStringLiteral("B"), ProbeStatus::notReached(), {}}};
    EXPECT_TRUE(lines(renderUTC(input)).contains(QStringLiteral("All stages that ran passed.")));
    input.stages.push_back({QStringLiteral("C"), ProbeStatus::failed(QStringLiteral("1")), 1});
    input.stages.push_back({QStringLiteral("D"), ProbeStatus::failed(QStringLiteral("2")), 1});
    EXPECT_TRUE(lines(renderUTC(input)).contains(QStringLiteral("FIRST FAILURE: C")));
}

TEST(DiagnosticsReport, SeventyFiveLogLinesPrintTheNewestSixty)
{
    Input input;
    input.generatedAt = generated;
    for (int i = 1; i <= 75; ++i)
        input.logLines.push_back({generated, QStringLiteral("app"), QStringLiteral("line %1").arg(i)});
    const QString text = renderUTC(input);
    EXPECT_TRUE(text.contains(QStringLiteral("## 5. App log (60 lines, this app launch only, last 30 min)")));
    // The bracket before and the line break after pin the whole message, so a longer or shorter
    // number cannot match by accident.
    EXPECT_FALSE(text.contains(QStringLiteral("] line 15\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("] line 16\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("] line 75\n")));
}

// The limit counts user-visible characters, not UTF-16 code units. 199 letters plus the accented e
// are 200 characters in 201 units and stay uncut; 199 letters, the flag and a b are 201
// characters, so the cut falls after the flag's four units and only the b gives way to the
// ellipsis.
TEST(DiagnosticsReport, MessagesAreCutAfterTwoHundredCharactersNeverInsideACluster)
{
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // one character, two pairs
    const QString accent = QStringLiteral("e\u0301");            // one character, two code units
    // Each control character or line separator becomes one space of its own, so CR LF leaves two.
    // Of the escape sequence only the escape character goes, and [2J stays as plain text. The
    // exclamation mark after \x07 also ends the hex escape; the d and e of del would otherwise be
    // read as further hex digits.
    const struct {
        QString message;
        QString printed;
    } cases[] = {
        {QString(200, QLatin1Char('a')), QString(200, QLatin1Char('a'))},
        {QString(201, QLatin1Char('a')), QString(200, QLatin1Char('a')) + QStringLiteral("…")},
        {QString(199, QLatin1Char('a')) + flag + QStringLiteral("b"), QString(199, QLatin1Char('a')) + flag + QStringLiteral("…")},
        {QString(199, QLatin1Char('a')) + accent, QString(199, QLatin1Char('a')) + accent},
        {QStringLiteral("two\nlines"), QStringLiteral("two lines")},
        // Nothing else starts a line or moves the cursor either; a tab stays.
        {QStringLiteral("carriage\rreturn"), QStringLiteral("carriage return")},
        {QStringLiteral("crlf\r\nend"), QStringLiteral("crlf  end")},
        {QStringLiteral("line\u2028para\u2029graph"), QStringLiteral("line para graph")},
        {QStringLiteral("next\u0085line\x1b[2Jbell\x07!del\x7f"), QStringLiteral("next line [2Jbell !del ")},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb")},
    };
    for (const auto& c : cases) {
        Input input;
        input.generatedAt = generated;
        input.logLines = {{generated, QStringLiteral("app"), c.message}};
        // A failure prints the length in UTF-16 units, enough to tell the long cases apart.
        EXPECT_TRUE(lines(renderUTC(input)).contains(QStringLiteral("2026-03-01T09:05:07.042Z [app] ") + c.printed))
            << c.message.size();
    }
}

// Each secret is put in six places: device line, account, stage detail, extension note, connection
// status and log. Seven characters are below the limit and must be found six times; the
// eight-character one must be gone, with six replacements in its stead.
TEST(DiagnosticsReport, SecretsOfEightCharactersOrMoreAndTokensNeverSurvive)
{
    const QString seven = QStringLiteral("Sev7Sev");
    const QString eight = QStringLiteral("Eight8Ei");
    Input input = fullInput();
    for (const QString& secret : {seven, eight}) {
        input.deviceLines << secret;
        input.accountID = *input.accountID + secret;
        input.stages[0].status.detail += secret;
        input.tunnel.extensionNote = input.tunnel.extensionNote.value_or(QString()) + secret;
        // The state from fullInput() is removed so that the tunnel has a note and no answer; the
        // note is one of the six places counted below.
        input.tunnel.extensionState.reset();
        input.tunnel.connectionStatus += secret;
        input.logLines.push_back({generated, QStringLiteral("app"), secret});
    }
    // The empty optional shows that an unset secret may be in the list without hiding anything.
    input.secrets = {std::nullopt, seven, eight};
    const QString text = renderUTC(input);
    EXPECT_EQ(text.count(seven), 6) << "shorter than eight characters: kept";
    EXPECT_FALSE(text.contains(eight));
    EXPECT_EQ(text.count(DiagnosticsReport::secretReplacement), 6);

    // A token is replaced before the cut, so no cut-off piece of it survives.
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.") + QString(300, QLatin1Char('s'));
    Input withToken;
    withToken.generatedAt = generated;
    // Cutting first would keep 150 x and the first 50 characters of the token. Replacing first
    // leaves a message under 200 characters, so the line break expected right after the
    // replacement also proves that no ellipsis was added. The token follows a letter directly, so
    // it must be found without a word boundary before it.
    withToken.logLines = {{generated, QStringLiteral("auth"), QString(150, QLatin1Char('x')) + jwt}};
    const QString printed = renderUTC(withToken);
    EXPECT_TRUE(printed.contains(QString(150, QLatin1Char('x')) + DiagnosticsReport::tokenReplacement + QLatin1Char('\n')));
    EXPECT_FALSE(printed.contains(QStringLiteral("eyJhbGci")));
}

// The known key, token and credential leave no trace in any form the sign-in or a URL would
// carry them; text that merely looks like them stays.
TEST(DiagnosticsReport, KnownSecretsAreHiddenInEveryFormAndOrdinaryTextStays)
{
    const QString key = QStringLiteral("7K3M-9QXA-2B40-HJ1T");
    const QString token = QStringLiteral("at_9f8e7d6c5b4a3210");
    const QString credential = QStringLiteral("dc+Wp0wRmQw/ChG0fMG6=");
    // Given only in accountKeys, never in secrets, so the cases with this value prove that
    // accountKeys are hidden by themselves.
    const QString pendingKey = QStringLiteral("P4NW-8DK2-XC6R-3ZQ9");
    // The hidden cases vary separators, letter case, look-alike characters, percent-encoding, line
    // breaks and invisible characters. The others mark the limit: three of four key groups, a last
    // character that differs, or a stray %2D must come out exactly as written, not decoded or
    // normalized.
    const struct {
        QString written;
        bool hidden;
    } cases[] = {
        {QStringLiteral("7K3M_9QXA_2B40_HJ1T"), true},
        {QStringLiteral("7K3M.9QXA.2B40.HJ1T"), true},
        {QStringLiteral("7K3M--9QXA--2B40--HJ1T"), true},
        {QStringLiteral("7K3M\u00a09QXA\u00a02B40\u00a0HJ1T"), true}, // non-breaking space
        {QStringLiteral("7K3M\u20139QXA\u20132B40\u2013HJ1T"), true}, // en dash
        {QStringLiteral("7K3M\u200b9QXA\u200b2B40\u200bHJ1T"), true}, // zero-width space
        {QStringLiteral("7K3M\u00ad9QXA\u00ad2B40\u00adHJ1T"), true}, // soft hyphen
        {QStringLiteral("7K3M%2D9QXA%2d2B40%2DHJ1T"), true},
        {QStringLiteral("7K3M-9QXA-2B4O-HJIT"), true}, // O for 0, I for 1
        {QStringLiteral("7k3m-9qxa-2b4o-hjlt"), true},
        {QStringLiteral("\uff17K\uff13M-\uff19QXA-\uff12B\uff14\uff10-HJ\uff11T"), true}, // fullwidth digits
        {QStringLiteral("7K3M-9QXA\n2B40-HJ1T"), true},
        {QStringLiteral("at%5F9f8e7d6c5b4a3210"), true},
        {QStringLiteral("%61%74%5f%39%66%38%65%37%64%36%63%35%62%34%61%33%32%31%30"), true},
        {QStringLiteral("at_9f8e7d6c\n5b4a3210"), true},
        {QStringLiteral("dc%2BZm9vYmFy%2FYmF6cXV4%3D"), true},
        {QStringLiteral("dc+Zm9vYmFy/Ym\r\nF6cXV4="), true},
        // A joiner or selector between two characters joins them into one cluster.
        {QStringLiteral("7K3\u200dM-9QXA-2B40-HJ1T"), true}, // zero-width joiner
        {QStringLiteral("7K3M-9Q\u200cXA-2B40-HJ1T"), true}, // zero-width non-joiner
        {QStringLiteral("7K3M-9QXA-2B\u034f40-HJ1T"), true}, // combining grapheme joiner
        {QStringLiteral("7K3M-9QXA-2B40-HJ\ufe0f1T"), true}, // variation selector 16
        {QStringLiteral("7K3M9\ufe00QXA2B40HJ1T"), true},    // variation selector 1
        {QStringLiteral("P4NW-8D\u200dK2-XC6R-3ZQ9"), true},
        {QStringLiteral("P4NW8DK2XC6\u200cR3ZQ9"), true},
        {QStringLiteral("at_9f8e7\u200dd6c5b4a3210"), true},
        {QStringLiteral("at_9f8e7d6c5b4a\u034f3210"), true},
        {QStringLiteral("dc+Zm9vYm\u200cFy/YmF6cXV4="), true},
        {QStringLiteral("dc+Zm9vYmFy/YmF6c\ufe0fXV4="), true},
        // Ordinary text, parts of the values and values of the same shape stay.
        {QStringLiteral("connect: tunnel up in 42 ms, node de-fra-01"), false},
        {QStringLiteral("7K3M-9QXA-2B40"), false},
        {QStringLiteral("AAAA-BBBB-CCCC-DDDD"), false},
        {QStringLiteral("7K3M-9QXA-2B40-HJ1V"), false},
        {QStringLiteral("at_9f8e7d6c"), false},
        {QStringLiteral("dc+Zm9vYmFy/YmF6cXV5="), false},
        {QStringLiteral("100%2D200 of 7 keys"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        Input input;
        input.generatedAt = generated;
        input.secrets = {key, token, credential};
        input.accountKeys = {key, pendingKey};
        // The words around the value must survive, and one marker must replace all of it. This
        // holds for values with a line break too: the output has a single line, so redaction has
        // to match across the break.
        input.deviceLines = {QStringLiteral("seen ") + c.written + QStringLiteral(" here")};
        input.logLines = {{generated, QStringLiteral("auth"), QStringLiteral("seen ") + c.written + QStringLiteral(" here")}};
        const QStringList printed = lines(renderUTC(input));
        if (c.hidden) {
            EXPECT_TRUE(printed.contains(QStringLiteral("seen «redacted» here")));
            EXPECT_TRUE(printed.contains(QStringLiteral("2026-03-01T09:05:07.042Z [auth] seen «redacted» here")));
        } else {
            EXPECT_TRUE(printed.contains(QStringLiteral("seen ") + c.written + QStringLiteral(" here")));
            EXPECT_TRUE(
                printed.contains(QStringLiteral("2026-03-01T09:05:07.042Z [auth] seen ") + c.written + QStringLiteral(" here")));
        }
    }
}

// The steps build on each other: every change stays in input for the later renders.
TEST(DiagnosticsReport, TunnelLinesCoverEveryAnswerAndTheRing)
{
    Input input = fullInput();
    EXPECT_TRUE(renderUTC(input).contains(
        QStringLiteral("Extension answered: engine down, last start 2026-03-01T08:05:07.042Z, config 2048 bytes")));
    input.tunnel.extensionState->running = true;
    input.tunnel.extensionState->configBytes.reset();
    EXPECT_TRUE(renderUTC(input).contains(
        QStringLiteral("Extension answered: engine up, started 2026-03-01T08:05:07.042Z, no config recorded")));
    // A missing start time outweighs running, which is still true here.
    input.tunnel.extensionState->startedAt.reset();
    EXPECT_TRUE(
        renderUTC(input).contains(QStringLiteral("Extension answered: process alive, no tunnel started in it since it launched")));

    // The events are still in the input; the flag alone must keep them, startFailed included, out
    // of the text.
    input.tunnel.ringAvailable = false;
    const QString unavailable = renderUTC(input);
    EXPECT_TRUE(unavailable.contains(QStringLiteral("Extension events: unavailable on this platform.")));
    EXPECT_FALSE(unavailable.contains(QStringLiteral("startFailed")));

    // With both address families false the report calls the reading unreliable; setting IPv6 alone
    // then turns the same line into an IPv6-only path.
    input.path = DiagnosticsPath{QStringLiteral("other"), QStringLiteral("unknown"), false, false, false, false, true};
    EXPECT_TRUE(renderUTC(input).contains(QStringLiteral("IPv4: no   IPv6: no   (neither family reported, unreliable reading)")));
    input.path->supportsIPv6 = true;
    EXPECT_TRUE(renderUTC(input).contains(QStringLiteral("IPv4: no   IPv6: yes   (IPv6-ONLY path)")));
}
