/*
 * Shortens colon-separated text to its first four groups and an ellipsis when at least five groups
 * come before the first empty one; other text comes back unchanged.
 */
#include "features/home/ip_display.h"

#include <QTextBoundaryFinder>

namespace halvo {

QString IPDisplay::format(const QString& text)
{
    if (!text.contains(QLatin1Char(':')))
        return text;
    // Split by whole characters: a colon that carries a combining mark is no separator.
    QStringList groups{QString()};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(from, to - from);
        if (cluster == u":")
            groups.append(QString());
        else
            groups.last().append(cluster);
        from = to;
    }
    // Without an empty group the full count stands. a:b::c gives 2 and stays whole; a:b:c:d:e:f
    // gives 6 and becomes a:b:c:d:….
    qsizetype k = groups.size();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (groups[i].isEmpty()) {
            k = i;
            break;
        }
    }
    if (k <= 4)
        return text;
    return groups.mid(0, 4).join(QLatin1Char(':')) + QStringLiteral(":\u2026");
}

} // namespace halvo
