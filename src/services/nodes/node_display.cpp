/*
 * Groups the nodes by country, numbers the members of each group that has several, and maps ids to
 * the resulting labels. Labels are first stored by list position, which lets the last pass settle
 * repeated ids by list order.
 */
#include "services/nodes/node_display.h"

#include <algorithm>
#include <vector>

namespace halvo::NodeDisplay {

QHash<qint64, QString> labels(const QList<Node>& nodes)
{
    struct Group {
        QString shown;
        std::vector<qsizetype> members; // indices into `nodes`, in list order
    };
    std::vector<Group> groups;
    // Holds indices rather than pointers, because growing `groups` may move its elements.
    QHash<QString, size_t> groupOf;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QString key = nodes[i].country.normalized(QString::NormalizationForm_C);
        auto it = groupOf.find(key);
        if (it == groupOf.end()) {
            // The size is read before the push below, so it is the index the new group will get.
            it = groupOf.insert(key, groups.size());
            groups.push_back({nodes[i].country, {}});
        }
        groups[*it].members.push_back(i);
    }

    std::vector<QString> labelOf(size_t(nodes.size()));
    for (auto& group : groups) {
        if (group.members.size() == 1) {
            labelOf[size_t(group.members.front())] = group.shown;
            continue;
        }
        // A repeated id takes a number for each listing: ids 7, 3, 7 are numbered 2, 1, 3, and id
        // 7 ends up with 2. Stability keeps equal ids in list order.
        std::stable_sort(group.members.begin(), group.members.end(),
                         [&](qsizetype a, qsizetype b) { return nodes[a].id < nodes[b].id; });
        for (size_t n = 0; n < group.members.size(); ++n)
            labelOf[size_t(group.members[n])] = group.shown + QLatin1Char(' ') + QString::number(n + 1);
    }

    QHash<qint64, QString> result;
    result.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (!result.contains(nodes[i].id))
            result.insert(nodes[i].id, labelOf[size_t(i)]);
    }
    return result;
}

} // namespace halvo::NodeDisplay
