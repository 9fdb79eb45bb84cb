/*
 * Turns the typed key, the wall clock and a progress value into text groups, a caret opacity and
 * beam shifts, with no changing state between calls.
 */
#include "features/welcome/key_row.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace halvo {

std::array<KeyRowGroup, KeyRow::groupCount> KeyRow::groups(const QString& characters, bool showsCaret)
{
    const QString shown = characters.left(groupCount * groupLength);
    const int n = int(characters.size());
    // Ten characters fill the groups 4, 4, 2 and 0, with the caret in group 10 / 4 = 2. Sixteen
    // would give group 4, past the array, so a full row keeps the caret in group 3.
    const int caretGroup = n > 15 ? 3 : n / groupLength;
    std::array<KeyRowGroup, groupCount> result;
    for (int i = 0; i < groupCount; ++i) {
        auto& g = result[std::size_t(i)];
        g.typed = shown.mid(i * groupLength, groupLength);
        g.placeholder = QString(groupLength - g.typed.size(), QLatin1Char('X'));
        g.hasCaret = showsCaret && i == caretGroup;
    }
    return result;
}

double KeyRow::caretOpacity(const QDateTime& tick, bool reduceMotion)
{
    if (reduceMotion)
        return 1.0;
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const double seconds = double(reference.msecsTo(tick)) / 1000.0;
    const auto halfSeconds = static_cast<long long>(std::trunc(seconds * 2.0));
    // 0.7 s gives 1, hidden; 1.2 s gives 2, shown. Before 2001 an odd count leaves -1, so the test
    // is against 0.
    return halfSeconds % 2 != 0 ? 0.0 : 1.0;
}

double KeyUnderline::progressOffset(double progress, double width)
{
    // std::clamp would pass NaN through, so it becomes 0 first.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return p * width - beamWidth;
}

double KeyUnderline::crossingOffset(bool atEnd, double width)
{
    return atEnd ? width : -beamWidth;
}

} // namespace halvo
