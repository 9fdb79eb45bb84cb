/*
 * Draws the tray icon and words the texts that go with it. The outline string is parsed into a
 * painter path on the first request, and that one path is then scaled and filled for each image.
 * parse cuts the text into letters and numbers and hands each command with its numbers to apply,
 * which extends the path. TrayAppearance::of is a separate route from VPN state, elapsed time and
 * alert flag to the title, tooltip and host text.
 */
#include "menu_bar_glyph.h"

#include "duration_text.h"

#include "design/a11y_join.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace halvo::MenuBarGlyph {

// A rounded square with two slots cut out of it, leaving an H between them.
const char* const outline =
    "M5.5 2C7.1667 2 8.8333 2 10.5 2C12.433 2 14 3.5669 14 5.5C14 7.1667 14 8.8333 14 10.5C14 12.433 12.433 14 10.5 14"
    "C8.8333 14 7.1667 14 5.5 14C3.5669 14 2 12.433 2 10.5C2 8.8333 2 7.1667 2 5.5C2 3.5669 3.5669 2 5.5 2Z"
    "M7.5 3.5C7.8333 3.5 8.1667 3.5 8.5 3.5C9.0523 3.5 9.5 3.9477 9.5 4.5C9.5 5 9.5 5.5 9.5 6C9.5 6.5523 9.0523 7 8.5 7"
    "C8.1667 7 7.8333 7 7.5 7C6.9477 7 6.5 6.5523 6.5 6C6.5 5.5 6.5 5 6.5 4.5C6.5 3.9477 6.9477 3.5 7.5 3.5Z"
    "M7.5 9C7.8333 9 8.1667 9 8.5 9C9.0523 9 9.5 9.4477 9.5 10C9.5 10.5 9.5 11 9.5 11.5C9.5 12.0523 9.0523 12.5 8.5 12.5"
    "C8.1667 12.5 7.8333 12.5 7.5 12.5C6.9477 12.5 6.5 12.0523 6.5 11.5C6.5 11 6.5 10.5 6.5 10C6.5 9.4477 6.9477 9 7.5 9Z";

namespace {

// Runs one command with the numbers gathered for it, then empties the list so the next command
// starts fresh. Pairs after the first in M become lines. C takes six numbers per curve: 12 numbers
// add two curves, and a leftover of fewer than six is dropped.
void apply(QPainterPath& path, QChar command, std::vector<double>& n)
{
    if (command == u'M' && n.size() >= 2) {
        path.moveTo(n[0], n[1]);
        for (size_t i = 2; i + 1 < n.size(); i += 2)
            path.lineTo(n[i], n[i + 1]);
    } else if (command == u'C') {
        for (size_t i = 0; i + 5 < n.size(); i += 6)
            path.cubicTo(n[i], n[i + 1], n[i + 2], n[i + 3], n[i + 4], n[i + 5]);
    } else if (command == u'Z') {
        path.closeSubpath();
    }
    n.clear();
}

} // namespace

QPainterPath parse(const QString& text)
{
    QPainterPath path;
    // Even-odd filling leaves the two inner slots as holes whichever way round their outlines run.
    path.setFillRule(Qt::OddEvenFill);
    QChar command;
    std::vector<double> numbers;
    QString buffer;
    const auto finish = [&] {
        bool ok = false;
        const double v = buffer.toDouble(&ok);
        if (ok)
            numbers.push_back(v);
        buffer.clear();
    };
    for (const QChar c : text) {
        if (c.isLetter()) {
            // A letter completes the number before it and the previous command, which is applied
            // now. At the first letter there is no command yet and apply adds nothing.
            finish();
            apply(path, command, numbers);
            command = c;
        } else if (c == u' ' || c == u',') {
            finish();
        } else if (c == u'-') {
            // A minus sign also starts a number, so 5-3 is read as 5 and -3.
            if (!buffer.isEmpty())
                finish();
            buffer = c;
        } else {
            buffer.append(c);
        }
    }
    // No letter follows the last command, so without these two calls the outline's final Z would
    // not be applied.
    finish();
    apply(path, command, numbers);
    return path;
}

const QPainterPath& path()
{
    static const QPainterPath parsed = parse(QString::fromLatin1(outline));
    return parsed;
}

QImage image(int size, const std::optional<QColor>& tint)
{
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the scale is 2, so the outline's point (14, 5.5) lands on (28, 11).
    painter.scale(size / 16.0, size / 16.0);
    painter.fillPath(path(), tint.value_or(QColor(Qt::black)));
    return out;
}

QString elapsedText(qint64 seconds)
{
    return formatDuration(seconds, DurationStyle::tray);
}

QString spokenElapsed(qint64 seconds)
{
    return formatDuration(seconds, DurationStyle::spoken);
}

} // namespace halvo::MenuBarGlyph

namespace halvo {

QString TrayAppearance::statusText(TrayVpnState state)
{
    switch (state) {
    case TrayVpnState::connecting:
        //: Menu bar status line while the VPN is starting.
        //% "Connecting…"
        return qtTrId("menu_bar.status.connecting");
    case TrayVpnState::connected:
        //: Menu bar status line while the VPN is on.
        //% "Protected"
        return qtTrId("menu_bar.status.protected");
    case TrayVpnState::disconnected: break;
    }
    //: Menu bar: the protection status when the VPN is off.
    //% "Unprotected"
    return qtTrId("network_status.title.unprotected");
}

// Connected outranks the alert, which shows in both other states; an absent VPN state counts as
// disconnected.
TrayAppearance TrayAppearance::of(std::optional<TrayVpnState> vpn, qint64 elapsedSeconds, bool alert)
{
    TrayAppearance a;
    const auto state = vpn.value_or(TrayVpnState::disconnected);
    a.toolTip = statusText(state);
    if (state == TrayVpnState::connected) {
        a.tinted = true;
        a.title = MenuBarGlyph::elapsedText(elapsedSeconds);
        // Built before toolTip is overwritten below, since both start from the bare status text;
        // 3725 seconds give 1:02 here and 1:02:05 in the tooltip.
        a.hostText = a11yListJoin({a.toolTip, formatDuration(elapsedSeconds, DurationStyle::hoursAndMinutes)});
        a.toolTip = a11yListJoin({a.toolTip, MenuBarGlyph::spokenElapsed(elapsedSeconds)});
    } else if (alert) {
        a.alert = true;
        a.title = QStringLiteral("!");
        a.hostText = a.title + QStringLiteral(" — ") + a.toolTip;
    } else {
        a.hostText = a.toolTip;
    }
    return a;
}

} // namespace halvo
