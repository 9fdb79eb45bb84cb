/*
 * Turns the tunnel service's running state into compact JSON and back, and keeps a short text log
 * of lifecycle events in a folder. Each log line holds seconds since 1970, the event name and
 * perhaps an integer detail, parted by spaces. Recording reads the whole log, appends, trims and
 * replaces the file; reading parses the lines back and passes over those it cannot use. With no
 * folder given and no default one, recording and clearing do nothing and reading gives an empty
 * list.
 */
#include "shared/tunnel_diagnostics.h"

#include "shared/json_validity.h"
#include "shared/json_values.h"
#include "shared/shared_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cmath>

namespace halvo {

namespace {

// A failed read and bytes that are not valid UTF-8 both give an empty list, so one bad byte drops
// the whole log and the next record() writes a file holding just its own line.
QStringList readLines(const QString& path)
{
    const auto read = SharedFile::read(path);
    if (!read)
        return {};
    const QByteArray& bytes = *read;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.split(u'\n', Qt::SkipEmptyParts);
}

std::optional<double> parseDouble(const QString& token)
{
    QByteArray latin = token.toLatin1();
    // One optional plus sign, as the standard conversion takes it; from_chars takes only the minus.
    if (latin.startsWith('+') && !latin.startsWith("+-"))
        latin.remove(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // The whole token must be used up, so "12x" fails. Words such as "inf" and "nan" do pass,
    // which is why readEvents() also tests for a finite number.
    if (ec != std::errc() || end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(const QString& token)
{
    QByteArray latin = token.toLatin1();
    // One optional sign, then digits only.
    qsizetype digits = 0;
    if (latin.startsWith('+'))
        latin.remove(0, 1);
    else if (latin.startsWith('-'))
        digits = 1;
    if (latin.size() == digits)
        return std::nullopt;
    // Stops a second sign: "+-5" has lost its plus by now, and the minus left at index 0 is not a
    // digit, so the token is refused.
    for (qsizetype i = digits; i < latin.size(); ++i)
        if (latin[i] < '0' || latin[i] > '9')
            return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // A run of digits too large for 64 bits fails here instead of being clamped.
    if (ec != std::errc() || end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

} // namespace

namespace TunnelDiagnostics {

QByteArray State::encode() const
{
    QJsonObject object{{QStringLiteral("running"), running}};
    if (startedAt)
        object.insert(QStringLiteral("startedAt"), startedAt->referenceSeconds());
    if (configBytes)
        object.insert(QStringLiteral("configBytes"), static_cast<qint64>(*configBytes));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<State> State::decode(const QByteArray& json)
{
    if (!JsonValidity::isObjectDocument(json))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const auto running = Json::boolean(object.value(QStringLiteral("running")));
    // The one required member; the two below may be absent.
    if (!running)
        return std::nullopt;
    State state;
    state.running = *running;
    // A present value of the wrong type fails the whole answer; null counts as absent.
    const QJsonValue started = object.value(QStringLiteral("startedAt"));
    if (!started.isUndefined() && !started.isNull()) {
        state.startedAt = Json::date(started);
        if (!state.startedAt)
            return std::nullopt;
    }
    const QJsonValue size = object.value(QStringLiteral("configBytes"));
    if (!size.isUndefined() && !size.isNull()) {
        state.configBytes = Json::integer(size);
        if (!state.configBytes)
            return std::nullopt;
    }
    return state;
}

QString rawValue(Event event)
{
    switch (event) {
    case Event::startRequested: return QStringLiteral("start-requested");
    case Event::startRefusedNotAuthorized: return QStringLiteral("start-refused-not-authorized");
    case Event::startRefusedMissingConfig: return QStringLiteral("start-refused-missing-config");
    case Event::startSucceeded: return QStringLiteral("start-succeeded");
    case Event::startFailed: return QStringLiteral("start-failed");
    case Event::stopped: return QStringLiteral("stopped");
    case Event::slept: return QStringLiteral("slept");
    case Event::woke: return QStringLiteral("woke");
    }
    return {};
}

std::optional<Event> event(const QString& raw)
{
    // The bound relies on woke being the last enumerator and on the values running from 0 without
    // gaps. An event added after woke would not be found.
    for (int i = 0; i <= static_cast<int>(Event::woke); ++i)
        if (rawValue(static_cast<Event>(i)) == raw)
            return static_cast<Event>(i);
    return std::nullopt;
}

std::optional<QString> defaultContainer()
{
    return AppGroup::tunnelSharedContainer();
}

QString formatSeconds(double seconds)
{
    std::array<char, 64> buffer{};
    // With no precision given, to_chars writes the shortest digits that read back the same:
    // 1700000000.5 stays as it is, while 1700000000 gets its ".0" below. A number too long for the
    // buffer ends up as "0.0".
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    QString text = ec == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data()) : QStringLiteral("0");
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

void record(Event event, std::optional<std::int64_t> detail, const ContainerDir& container, const QDateTime& now)
{
    const auto dir = container ? container : defaultContainer();
    if (!dir)
        return;
    const QString path = QDir(*dir).filePath(eventsFileName);
    QStringList lines = readLines(path);
    QString line = formatSeconds(static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0) + u' ' + rawValue(event);
    if (detail)
        line += u' ' + QString::number(*detail);
    lines.append(line);
    // The oldest lines go first. A full log of 40 becomes 41 with the new line and loses one; a
    // longer file is cut to 40 in the same pass. Lines that readEvents() would skip still take up
    // places.
    while (lines.size() > maxEvents)
        lines.removeFirst();
    SharedFile::replace(path, lines.join(u'\n').toUtf8());
}

std::vector<EventRecord> readEvents(const ContainerDir& container)
{
    const auto dir = container ? container : defaultContainer();
    if (!dir)
        return {};
    std::vector<EventRecord> records;
    for (const auto& line : readLines(QDir(*dir).filePath(eventsFileName))) {
        const QStringList tokens = line.split(u' ', Qt::SkipEmptyParts);
        if (tokens.size() < 2)
            continue;
        const auto seconds = parseDouble(tokens[0]);
        if (!seconds || !std::isfinite(*seconds))
            continue;
        // The name is kept as text and not matched through event(), so a name that event() does
        // not know still yields a record.
        EventRecord record{SecondsDate::fromSecondsSince1970(*seconds), tokens[1], std::nullopt};
        // A third token that is not a 64-bit integer leaves the detail empty but keeps the event.
        // Later tokens are ignored.
        if (tokens.size() >= 3)
            record.detail = parseInteger(tokens[2]);
        records.push_back(record);
    }
    return records;
}

void clearEvents(const ContainerDir& container)
{
    const auto dir = container ? container : defaultContainer();
    if (!dir)
        return;
    QFile::remove(QDir(*dir).filePath(eventsFileName));
}

} // namespace TunnelDiagnostics

} // namespace halvo
