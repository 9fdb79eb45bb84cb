#pragma once

#include "shared/app_group.h"
#include "shared/seconds_date.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo {

// What the tunnel service reports about itself: its state on request and a ring of the last 40
// lifecycle events in "diagnostic-events" at the container root.
namespace TunnelDiagnostics {

inline const QString stateKey = QStringLiteral("halvo.diagnostics.state");
inline const QString eventsFileName = QStringLiteral("diagnostic-events");
inline constexpr int maxEvents = 40;

struct State {
    bool running = false;
    std::optional<SecondsDate> startedAt;
    std::optional<std::int64_t> configBytes;
    friend bool operator==(const State&, const State&) = default;

    // Dates as seconds since 2001-01-01T00:00:00Z; absent fields are omitted.
    QByteArray encode() const;
    static std::optional<State> decode(const QByteArray& json);
};

enum class Event {
    startRequested,
    startRefusedNotAuthorized,
    startRefusedMissingConfig,
    startSucceeded,
    startFailed,
    stopped,
    slept,
    woke
};
QString rawValue(Event event);
std::optional<Event> event(const QString& raw);

struct EventRecord {
    SecondsDate date;
    QString event;
    std::optional<std::int64_t> detail;
    friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// The shared container, without any caller's override.
std::optional<QString> defaultContainer();

void record(Event event, std::optional<std::int64_t> detail = std::nullopt, const ContainerDir& container = std::nullopt,
            const QDateTime& now = QDateTime::currentDateTimeUtc());
std::vector<EventRecord> readEvents(const ContainerDir& container = std::nullopt);
void clearEvents(const ContainerDir& container = std::nullopt);

// The shortest decimal text that reads back as the same number, always with a fraction.
QString formatSeconds(double seconds);

} // namespace TunnelDiagnostics

} // namespace halvo
