#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace halvo {

// Where the panel's top-left corner goes. Centred on the anchor (the tray item, else the top-right
// corner of the available area), 6 px below it, or above it when the anchor sits in the lower half
// (a bottom bar); kept 8 px inside the available area on both axes, the top edge winning when the
// panel is taller than the area and the left edge when it is wider.
QPoint placePanel(const std::optional<QRect>& anchor, const QRect& available, const QSize& size);

// The tallest panel that placePanel keeps inside the available area; taller content scrolls.
int panelHeightCap(const QRect& available);

// The close rule: focus that leaves for a window that is not our own closes the panel, and a tray
// click arriving within 300 ms after that close (the click that took the focus) does not reopen it.
struct PanelCloseRule {
    static constexpr qint64 reopenGuardMs = 300;
    static bool closesOnFocusLoss(bool focusWentToOwnWindow, bool hasTrayHost) { return hasTrayHost && !focusWentToOwnWindow; }
    static bool clickReopens(std::optional<qint64> closedAtMs, qint64 nowMs)
    {
        return !closedAtMs || nowMs - *closedAtMs >= reopenGuardMs;
    }
};

} // namespace halvo
