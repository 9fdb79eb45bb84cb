/*
 * Translates the symbol names used by views into characters of the icon font. glyph() looks a name
 * up through codepoint(), which scans the table from map(), and falls back to a placeholder when
 * nothing matches. The only state that changes is the set of unknown names already logged, which
 * is shared by all callers and guarded by a mutex. The returned text has to be drawn with the
 * family from fontFamily(), since these codepoints lie in Unicode's private use area and have no
 * standard meaning.
 */
#include "design/symbols.h"

#include "shared/halvo_log.h"

#include <QMutex>
#include <QSet>

namespace halvo {

const std::vector<Symbols::Entry>& Symbols::map()
{
    // Built once, on the first call, and then shared, so the returned reference stays valid until
    // the program's static objects are destroyed. Several names may share a glyph: chevron.left
    // and chevron.backward both use 0xe5cb, so the backward chevron does not mirror itself in
    // right-to-left layouts. Lookups go by the first column, and the icon name plays no part in
    // them.
    static const std::vector<Entry> entries{
        {"exclamationmark.triangle.fill", "warning", 0xe002},
        {"exclamationmark.circle.fill", "error", 0xe000},
        {"wrench.and.screwdriver.fill", "construction", 0xea3c},
        {"gauge.with.dots.needle.33percent", "speed", 0xe9e4},
        {"arrow.down.circle.fill", "arrow_circle_down", 0xf181},
        {"lock.shield.fill", "security", 0xe32a},
        {"doc.text.fill", "description", 0xe873},
        {"info.circle.fill", "info", 0xe88e},
        {"megaphone.fill", "campaign", 0xef49},
        {"lightbulb.fill", "lightbulb", 0xe0f0},
        {"xmark", "close", 0xe5cd},
        {"xmark.circle.fill", "cancel", 0xe5c9},
        {"checkmark", "check", 0xe5ca},
        {"checkmark.circle.fill", "check_circle", 0xe86c},
        {"chevron.right.2", "keyboard_double_arrow_right", 0xeac9},
        {"chevron.left.2", "keyboard_double_arrow_left", 0xeac3},
        {"chevron.right", "chevron_right", 0xe5cc},
        {"chevron.left", "chevron_left", 0xe5cb},
        {"chevron.backward", "chevron_left", 0xe5cb},
        {"chevron.down", "expand_more", 0xe5cf},
        {"arrow.right", "arrow_forward", 0xe5c8},
        {"arrow.left", "arrow_back", 0xe5c4},
        {"arrow.clockwise", "refresh", 0xe5d5},
        {"arrow.up.right.square", "open_in_new", 0xe89e},
        {"arrow.down", "download", 0xf090},
        {"arrow.up", "upload", 0xf09b},
        {"doc.on.doc", "content_copy", 0xe14d},
        {"link", "link", 0xe157},
        {"gearshape", "settings", 0xe8b8},
        {"gearshape.fill", "settings", 0xe8b8},
        {"ellipsis.circle", "pending", 0xef64},
        {"ellipsis", "more_horiz", 0xe5d3},
        {"play.fill", "play_arrow", 0xe037},
        {"stop.fill", "stop", 0xe047},
        {"point.3.filled.connected.trianglepath.dotted", "share", 0xe80d},
        {"power", "power_settings_new", 0xe8ac},
        {"puzzlepiece.extension", "extension", 0xe87b},
        {"network.badge.shield.half.filled", "vpn_lock", 0xe62f},
        {"globe", "public", 0xe80b},
        {"network", "language", 0xe894},
        {"lock.fill", "lock", 0xe897},
        {"shield.fill", "shield", 0xe9e0},
        {"info.circle", "info", 0xe88e},
        {"questionmark.circle", "help", 0xe887},
        {"key.fill", "key", 0xe73c},
        {"bolt.fill", "bolt", 0xea0b},
        {"wifi", "wifi", 0xe63e},
        {"speedometer", "speed", 0xe9e4},
        {"chart.bar.fill", "bar_chart", 0xe26b},
        {"clock", "schedule", 0xe8b5},
        {"person.crop.circle", "account_circle", 0xe853},
        {"trash", "delete", 0xe872},
        {"eye", "visibility", 0xe8f4},
        {"eye.slash", "visibility_off", 0xe8f5},
        {"rectangle.portrait.and.arrow.right", "logout", 0xe9ba},
        // The account's devices, one glyph per platform.
        {"iphone", "phone_iphone", 0xe325},
        {"ipad", "tablet_mac", 0xe331},
        {"desktopcomputer", "desktop_windows", 0xe30c},
        {"appletv", "tv", 0xe333},
        // Home's connect-failure notices.
        {"network.slash", "wifi_off", 0xe648},
        {"clock.badge.exclamationmark", "hourglass_empty", 0xe88b},
        {"gauge.with.dots.needle.100percent", "speed", 0xe9e4},
        {"person.crop.circle.badge.exclamationmark", "no_accounts", 0xf03e},
    };
    return entries;
}

std::optional<char16_t> Symbols::codepoint(const QString& name)
{
    for (const Entry& e : map()) {
        // The match is exact and case-sensitive, and the first entry wins, so a second row with
        // the same name would never be reached.
        if (name == QLatin1String(e.name)) {
            return e.codepoint;
        }
    }
    return std::nullopt;
}

QString Symbols::fontFamily()
{
    return QStringLiteral("Material Icons");
}

QString Symbols::glyph(const QString& name)
{
    if (const auto cp = codepoint(name)) {
        // One QChar is enough because a codepoint in the table is a single UTF-16 unit. A symbol
        // above 0xFFFF would need a wider field and a surrogate pair here.
        return QString(QChar(*cp));
    }
    static QMutex mutex;
    // Holds one entry per distinct unknown name and is not cleared, so a view that repaints with a
    // wrong name does not flood the log. An empty name counts as unknown too.
    static QSet<QString> reported;
    {
        // The check and the insert happen under one lock, so two threads asking for the same
        // unknown name cannot both log it. Known names return earlier and never take the lock.
        const QMutexLocker lock(&mutex);
        if (!reported.contains(name)) {
            reported.insert(name);
            HalvoLog::error(HalvoLog::category("design"),
                            QStringLiteral("symbols: unknown symbol — %1 draws a placeholder").arg(name));
        }
    }
    return QString(QChar(placeholder));
}

} // namespace halvo
