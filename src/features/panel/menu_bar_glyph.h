#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <optional>

namespace halvo {

// The tray item's look: our outline (an SVG-style path of absolute M, C and Z commands in a
// 16-unit box, y down), its two variants, and the texts beside it.
namespace MenuBarGlyph {

extern const char* const outline;

// Reads M, C and Z; other letters and numbers that do not convert are skipped.
QPainterPath parse(const QString& path);
// The parsed outline, even-odd, built once.
const QPainterPath& path();
// The glyph drawn into a square of `size` pixels: black for the template, else in `tint`.
QImage image(int size, const std::optional<QColor>& tint);

// mm:ss below an hour, else hh:mm:ss; negative counts as 0.
QString elapsedText(qint64 seconds);
// h:mm:ss, for the spoken value.
QString spokenElapsed(qint64 seconds);

} // namespace MenuBarGlyph

enum class TrayVpnState { disconnected, connecting, connected };

// What the tray shows for the application's state. Tray hosts draw no title: the alert mark is
// a badge on the icon and the title and spoken value go to the tooltip.
struct TrayAppearance {
    bool tinted = false;
    bool alert = false;
    QString title;   // the elapsed time, "!" or empty
    QString toolTip; // the status text, with the spoken elapsed time while connected
    // What the tray host is sent. Hosts draw no title, so it leads with the alert mark alone; the
    // elapsed time goes at minute resolution, so a connected tray is re-sent once a minute.
    QString hostText;

    bool operator==(const TrayAppearance&) const = default;

    static TrayAppearance of(std::optional<TrayVpnState> vpn, qint64 elapsedSeconds, bool alert);
    static QString statusText(TrayVpnState state);
};

} // namespace halvo
