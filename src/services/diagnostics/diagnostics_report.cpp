/*
 * Builds the support report as six numbered sections of plain text and removes known secrets from
 * it. The main render lays out one line after another from an Input, sending each log message
 * through cleanedMessage, and passes the joined text through redact at the end, so every section
 * is covered. redact folds both the text and the known values into a reduced form for matching,
 * finds the values there, and uses the recorded spans to cut the matching stretches out of the
 * original text. The functions keep no state between calls apart from one compiled pattern.
 */
#include "services/diagnostics/diagnostics_report.h"

#include "models/account_key_format.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace halvo::DiagnosticsReport {

namespace {

// Boundaries of user-perceived characters, so a cut or a pad never splits a cluster or a pair.
std::vector<qsizetype> graphemeEnds(const QString& text)
{
    // Each entry is an exclusive end offset in UTF-16 units, in ascending order, and the last one
    // equals the text's size. An "e" followed by a combining accent and an "x" gives 2 and 3.
    // Empty text gives an empty list.
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1 && finder.position() > 0)
        ends.push_back(finder.position());
    return ends;
}

qsizetype graphemeCount(const QString& text)
{
    return static_cast<qsizetype>(graphemeEnds(text).size());
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The note is appended straight after the IPv6 value, so it brings its own leading spaces and is
// empty when both families work.
QString familyNote(const DiagnosticsPath& path)
{
    if (path.supportsIPv4 && path.supportsIPv6)
        return {};
    if (path.supportsIPv4)
        return QStringLiteral("   (IPv4-only path)");
    if (path.supportsIPv6)
        return QStringLiteral("   (IPv6-ONLY path)");
    return QStringLiteral("   (neither family reported, unreliable reading)");
}

QString utc(const SecondsDate& date)
{
    return utcStyle(date.toDateTime());
}

QString extensionLine(const DiagnosticsTunnel& tunnel)
{
    // The note explains a missing state and is read only here; once a state exists it is ignored.
    if (!tunnel.extensionState)
        return QStringLiteral("Extension did not answer: ") + tunnel.extensionNote.value_or(QStringLiteral("no response"));
    const auto& state = *tunnel.extensionState;
    // A state without a start time means the process replied but has nothing to say about an
    // engine, so the running flag and config size are not printed.
    if (!state.startedAt)
        return QStringLiteral("Extension answered: process alive, no tunnel started in it since it launched");
    const QString config = state.configBytes ? QStringLiteral("config %1 bytes").arg(*state.configBytes)
                                             : QStringLiteral("no config recorded");
    return QStringLiteral("Extension answered: engine %1, %2 %3, %4")
        .arg(state.running ? QStringLiteral("up") : QStringLiteral("down"),
             state.running ? QStringLiteral("started") : QStringLiteral("last start"), utc(*state.startedAt), config);
}

// Characters that would break a report line or fake one: line feeds, carriage returns, the line
// and paragraph separators, and the other C0 and C1 controls and delete, but not the tab.
bool breaksLine(QChar c)
{
    const char16_t u = c.unicode();
    // The second range starts at delete and takes in all of C1, including the next-line character
    // U+0085.
    return (u < 0x20 && u != u'\t') || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
}

// A view of a text for matching: each kept character with the span of the text it came from.
struct Folded {
    // An index into this text is also an index into `spans`, so the two must grow together.
    QString chars;
    // Characters folded from one piece share that piece's span. A piece that folds to nothing has
    // no entry, and its text lies in the gap between its neighbours' spans.
    std::vector<std::pair<qsizetype, qsizetype>> spans; // one per character of `chars`
};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The text one user-perceived character at a time, or with `decodePercent` also an escape
// "%XX" of an ASCII character as that character; `fold` gives what each piece stands for.
template<class Fold>
Folded fold(const QString& text, bool decodePercent, Fold&& foldPiece)
{
    Folded folded;
    folded.chars.reserve(text.size());
    folded.spans.reserve(text.size());
    // Boundaries are taken from the undecoded text, so every span refers to offsets the caller can
    // cut at.
    const auto ends = graphemeEnds(text);
    auto end = ends.begin();
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype stop = end == ends.end() ? text.size() : *end;
        QString piece;
        // Both digits must lie inside the text; a "%" or "%4" at the very end is treated as
        // ordinary characters.
        if (decodePercent && text[start] == u'%' && start + 2 < text.size()) {
            const int high = hexValue(text[start + 1]);
            const int low = hexValue(text[start + 2]);
            // A high digit below 8 keeps the result within ASCII. For "%2D" the digits are 2 and
            // 13, which gives 45, the hyphen; "%C3" is left as written because it is only part of
            // a multi-byte sequence.
            if (high >= 0 && high < 8 && low >= 0) {
                piece = QChar(char16_t(high * 16 + low));
                stop = start + 3;
            }
        }
        // The test is for null, not empty: a decoded piece is never null, even when it holds the
        // zero character from "%00".
        if (piece.isNull())
            piece = text.sliced(start, stop - start);
        // A fold may return no character, one or several, and each of them gets the span of the
        // whole piece, so a match never ends halfway through a cluster or an escape.
        for (const QChar c : foldPiece(piece)) {
            folded.chars.append(c);
            folded.spans.emplace_back(start, stop);
        }
        start = stop;
        // An escape runs over several boundaries, which must be skipped or the next stop would lie
        // behind the start. After "%41" in "%41x" the start is 3, so the ends 1, 2 and 3 are
        // passed and 4 comes next.
        while (end != ends.end() && *end <= start)
            ++end;
    }
    return folded;
}

// A piece less the characters that draw nothing and join it to the one before (the zero-width
// joiners and other format characters, the combining grapheme joiner, the variation selectors):
// written between two characters of a secret, they would hide it by making one cluster of them.
QString withoutJoiners(const QString& piece)
{
    QString kept;
    kept.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size();) {
        char32_t u = piece[i].unicode();
        qsizetype units = 1;
        // A surrogate pair is joined first, since the category of a character beyond U+FFFF can't
        // be read from either half. A lone surrogate is looked up as it stands and kept.
        if (piece[i].isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(piece[i], piece[i + 1]);
            units = 2;
        }
        // The grapheme joiner and the variation selectors are classed as marks, not as format
        // characters, so the category test alone would let them through.
        if (QChar::category(u) != QChar::Other_Format && u != 0x034f && (u < 0xfe00 || u > 0xfe0f))
            kept.append(QStringView(piece).sliced(i, units));
        i += units;
    }
    return kept;
}

// What the sign-in reads in a piece of an account key: its Crockford characters, the
// compatibility forms (fullwidth digits, ligatures) read as their plain ones; separators none.
struct KeyFold {
    // Normalised pieces are cached by their raw text, because the same few characters recur
    // throughout a report. redact passes one KeyFold to every fold call, so the cache serves the
    // keys and both passes over the text.
    QHash<QString, QString> seen;
    QString operator()(const QString& piece)
    {
        auto it = seen.constFind(piece);
        if (it == seen.cend())
            it = seen.insert(piece,
                             AccountKeyFormat::crockfordNormalize(withoutJoiners(piece).normalized(QString::NormalizationForm_KC)));
        return *it;
    }
};

// A token or credential as written, less the white space, line breaks and invisible format
// characters that may split it.
QString secretFold(const QString& piece)
{
    const QString kept = withoutJoiners(piece);
    // One visible character is enough to keep the whole piece, marks included. A carriage return
    // with its line feed is a single piece of two control characters and folds to nothing.
    for (const char32_t u : kept.toUcs4()) {
        if (!QChar::isSpace(u) && QChar::category(u) != QChar::Other_Control)
            return kept;
    }
    return {};
}

// Adds the span of the text behind every occurrence of `target` in `folded`.
void addMatches(const Folded& folded, const QString& target, std::vector<std::pair<qsizetype, qsizetype>>& spans)
{
    // An empty target would be found at every position and would make the index of its last
    // character negative.
    if (target.isEmpty())
        return;
    // Moving on by one character also finds overlapping occurrences, which redact merges later.
    // The span runs from the first character's start to the last one's end, so dropped separators
    // go too: "A-B" folded to "AB" has spans 0-1 and 2-3, and a match covers 0-3.
    for (qsizetype at = folded.chars.indexOf(target); at >= 0; at = folded.chars.indexOf(target, at + 1))
        spans.emplace_back(folded.spans[at].first, folded.spans[at + target.size() - 1].second);
}

QString cleanedMessage(const QString& message, const Input& input)
{
    // Redaction has to come before the cut. A secret lying across the limit would otherwise lose
    // its tail, no longer match, and leave its beginning in the report.
    QString text = redact(message, input.secrets, input.accountKeys);
    for (QChar& c : text)
        if (breaksLine(c))
            c = QLatin1Char(' ');
    const auto ends = graphemeEnds(text);
    // A message of exactly 200 characters stays whole. A longer one is cut at the end of its 200th
    // character, and the ellipsis is added on top of that.
    if (static_cast<qsizetype>(ends.size()) > maxMessageLength)
        text = text.left(ends[maxMessageLength - 1]) + QStringLiteral("…");
    return text;
}

} // namespace

QString utcStyle(const QDateTime& date)
{
    // One fixed form, independent of the locale; Qt's own ISO form drops the milliseconds.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString localTimestamp(const QDateTime& date, const QTimeZone& zone)
{
    const QDateTime local = date.toTimeZone(zone);
    // The offset is the one in force at this date, so a summer date shows the summer offset even
    // in a report made in winter.
    const int offset = local.offsetFromUtc();
    QString suffix = QStringLiteral("Z");
    if (offset != 0) {
        // The sign is printed separately, so the division works on the absolute value: -12600
        // seconds gives 210 minutes and the suffix "-03:30".
        const int minutes = std::abs(offset) / 60;
        suffix = QStringLiteral("%1%2:%3")
                     .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + suffix;
}

QString redact(const QString& text, const std::vector<std::optional<QString>>& secrets,
               const std::vector<std::optional<QString>>& accountKeys)
{
    // Every window of the text is compared with the known values as the sign-in would read it,
    // with and without its percent escapes decoded; a shape alone is never enough.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    std::vector<QString> secretTargets;
    // Secrets shorter than eight UTF-16 units are not searched for, since a value of a few letters
    // would blank out ordinary words. Unset secrets are skipped.
    for (const auto& secret : secrets)
        if (secret && secret->size() >= 8)
            secretTargets.push_back(fold(*secret, false, secretFold).chars);
    KeyFold keyFold;
    std::vector<QString> keyTargets;
    for (const auto& key : accountKeys) {
        if (!key)
            continue;
        // For keys the minimum length applies after folding, because separators don't identify
        // anything: "AB-CD-EF" has eight units but only six that count, so it is not searched for.
        QString normalized = fold(*key, false, keyFold).chars;
        if (normalized.size() >= 8)
            keyTargets.push_back(std::move(normalized));
    }
    // Both passes are needed: a value that itself contains something like "%41" matches only
    // undecoded text, and an encoded one only decoded text. Both report offsets in the original
    // text, so their spans can share one list.
    for (const bool decodePercent : {false, true}) {
        // Without a percent sign the second pass would find just what the first did.
        if (decodePercent && !text.contains(u'%'))
            break;
        if (!secretTargets.empty()) {
            const Folded folded = fold(text, decodePercent, secretFold);
            for (const QString& target : secretTargets)
                addMatches(folded, target, spans);
        }
        if (!keyTargets.empty()) {
            const Folded folded = fold(text, decodePercent, keyFold);
            for (const QString& target : keyTargets)
                addMatches(folded, target, spans);
        }
    }

    QString out;
    if (spans.empty()) {
        out = text;
    } else {
        // Sorting by start lets a single forward walk both merge the spans and copy the text
        // between them.
        std::sort(spans.begin(), spans.end());
        qsizetype done = 0;
        for (auto it = spans.begin(); it != spans.end();) {
            auto [begin, end] = *it;
            // Overlapping spans become one replacement, while spans that merely touch stay apart.
            // From 0-10, 4-14 and 14-20 come the two stretches 0-14 and 14-20.
            for (++it; it != spans.end() && it->first < end; ++it)
                end = std::max(end, it->second);
            out += QStringView(text).sliced(done, begin - done);
            out += secretReplacement;
            done = end;
        }
        out += QStringView(text).sliced(done);
    }
    // Runs on the output of the step above and catches tokens by shape, including ones that were
    // not passed in as secrets. The pattern is compiled on the first call and reused.
    static const QRegularExpression token(tokenPattern);
    if (token.isValid())
        out.replace(token, tokenReplacement);
    return out;
}

QString stageLine(const ProbeStage& stage)
{
    // Names are padded to ten characters so the status column lines up; a name of ten or more
    // still gets one space. "DNS" gets seven.
    const qsizetype width = std::max<qsizetype>(10, graphemeCount(stage.name) + 1);
    QString line = stage.name + QString(width - graphemeCount(stage.name), QLatin1Char(' '));
    const QString elapsed = stage.elapsedMS ? QStringLiteral(" (%1 ms)").arg(*stage.elapsedMS) : QString();
    // The status labels are padded to equal width so the details line up as well. Skipped and
    // unreached stages print no time, even if one is set.
    switch (stage.status.kind) {
    case ProbeStatus::Case::ok: return line + QStringLiteral(" ok          ") + stage.status.detail + elapsed;
    case ProbeStatus::Case::failed: return line + QStringLiteral(" FAILED      ") + stage.status.detail + elapsed;
    case ProbeStatus::Case::skipped: return line + QStringLiteral(" skipped     ") + stage.status.detail;
    case ProbeStatus::Case::notReached: break;
    }
    return line + QStringLiteral(" not reached");
}

std::optional<QString> firstFailure(const std::vector<ProbeStage>& stages)
{
    // The order of the stages decides, so callers must list them in the order they depend on each
    // other. Skipped and unreached stages don't count as failures.
    for (const auto& stage : stages)
        if (stage.status.kind == ProbeStatus::Case::failed)
            return stage.name;
    return std::nullopt;
}

QStringList cannotDetermine(const Input& input)
{
    QStringList items{
        QStringLiteral("What the system itself decided (routes, resolver, firewall). Only the system journal shows that."),
        QStringLiteral("Whether the carrier filters or throttles by SNI or DPI. At this level it is indistinguishable from a "
                       "timeout."),
        QStringLiteral("Anything packet level. A capture needs administrator rights this app does not have."),
        QStringLiteral("Any other process's log lines. An app can read only its own process store, which is also why section "
                       "4 exists."),
        QStringLiteral("Anything from before this app launch. The log store above is scoped to this process."),
    };
    // With no profile installed there is no extension to expect an answer from, so its silence is
    // not listed as a gap.
    if (!input.tunnel.extensionState && input.tunnel.profileInstalled)
        items << QStringLiteral("What the extension was doing right now. It did not answer, so section 4 is the event ring "
                                "only.");
    if (!input.path)
        items << QStringLiteral("The interface class, cellular versus Wi-Fi. The path snapshot failed, so the IPv6-only "
                                "hypothesis is untested in this run.");
    return items;
}

QString render(const Input& input)
{
    return render(input, QTimeZone::systemTimeZone());
}

QString render(const Input& input, const QTimeZone& zone)
{
    QStringList lines;
    lines << QStringLiteral("HALVO DIAGNOSTIC")
          << QStringLiteral("Generated: %1 local, %2 UTC").arg(localTimestamp(input.generatedAt, zone), utcStyle(input.generatedAt))
          << QString() << QStringLiteral("## 1. Build");
    lines << input.deviceLines;
    lines << QStringLiteral("Account ID: ") + input.accountID.value_or(QStringLiteral("not signed in")) << QString();

    lines << QStringLiteral("## 2. Network path");
    if (const auto& path = input.path) {
        lines
            << QStringLiteral("Interface: %1   Status: %2").arg(path->interface, path->status)
            << QStringLiteral("IPv4: %1   IPv6: %2%3").arg(yesNo(path->supportsIPv4), yesNo(path->supportsIPv6), familyNote(*path))
            << QStringLiteral("Expensive: %1   Constrained: %2   VPN in path: %3")
                   .arg(yesNo(path->isExpensive), yesNo(path->isConstrained), yesNo(path->usesVPN));
    } else {
        lines << QStringLiteral("Unavailable — the path snapshot could not be read.");
    }
    lines << QString();

    lines << QStringLiteral("## 3. Probes against ") + input.probeHost;
    for (const auto& stage : input.stages)
        lines << stageLine(stage);
    // Skipped or unreached stages don't stand in the way of the "passed" line, which speaks only
    // of stages that ran. An empty list gets its own wording so it can't be read as success.
    if (const auto failure = firstFailure(input.stages))
        lines << QStringLiteral("FIRST FAILURE: ") + *failure;
    else if (!input.stages.empty())
        lines << QStringLiteral("All stages that ran passed.");
    else
        lines << QStringLiteral("No probe ran.");
    lines << QString();

    const auto& tunnel = input.tunnel;
    lines << QStringLiteral("## 4. Tunnel")
          << QStringLiteral("VPN profile: %1   Connection: %2")
                 .arg(tunnel.profileInstalled ? QStringLiteral("installed") : QStringLiteral("not installed"),
                      tunnel.connectionStatus)
          << extensionLine(tunnel);
    // Tested before the empty list, so a platform that has no event ring is not reported as one
    // where nothing happened.
    if (!tunnel.ringAvailable) {
        lines << QStringLiteral("Extension events: unavailable on this platform.");
    } else if (tunnel.events.empty()) {
        lines << QStringLiteral("Extension events: none recorded.");
    } else {
        lines << QStringLiteral("Extension events (own lifecycle only, newest last):");
        for (const auto& event : tunnel.events) {
            QString line = QStringLiteral("  ") + utc(event.date) + QLatin1Char(' ') + event.event;
            if (event.detail)
                line += QStringLiteral(" %1").arg(*event.detail);
            lines << line;
        }
    }
    lines << QString();

    const auto total = static_cast<qsizetype>(input.logLines.size());
    const qsizetype shown = std::min<qsizetype>(total, maxLogLines);
    lines << QStringLiteral("## 5. App log (%1 lines, this app launch only, last %2 min)").arg(shown).arg(input.logWindowMinutes)
          << QStringLiteral("Nothing from before this launch is visible, by design.")
          << QStringLiteral("These lines may span other networks. Only section 2 describes the network at report time.");
    if (shown == 0)
        lines << QStringLiteral("No matching lines.");
    // Prints the tail of the list, so the lines must arrive oldest first for the newest to be
    // kept. With 75 lines, 60 are shown, from index 15 to 74.
    for (qsizetype i = total - shown; i < total; ++i) {
        const auto& line = input.logLines[static_cast<std::size_t>(i)];
        // Passing all three values in one call fills the placeholders in a single pass. With
        // chained calls, a "%2" or "%3" inside a message would itself be replaced.
        lines << QStringLiteral("%1 [%2] %3").arg(utcStyle(line.date), line.category, cleanedMessage(line.message, input));
    }
    // Has the form of a log line and is always added, so the section ends with the time of the
    // report even when no log line matched.
    lines << utcStyle(input.generatedAt)
                 + QStringLiteral(" [diagnostics] report generated (this line is written by the report, not read from the log)")
          << QString() << QStringLiteral("## 6. What this report CANNOT determine");
    for (const auto& item : cannotDetermine(input))
        lines << QStringLiteral("- ") + item;

    // The second redaction covers what cleanedMessage never sees: device lines, the account ID,
    // probe details and tunnel events. Working on the joined text, it also finds a value broken
    // across two lines, and then the line break between them is replaced along with it.
    return redact(lines.join(QLatin1Char('\n')), input.secrets, input.accountKeys);
}

} // namespace halvo::DiagnosticsReport
