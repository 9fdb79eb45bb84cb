#pragma once

#include "models/node.h"

#include <QHash>
#include <QList>
#include <QString>

namespace halvo {

// The short names the user sees for nodes: the country, numbered by ascending id when the country
// has several nodes ("Germany 1", "Germany 2"); a country with one node carries no number.
namespace NodeDisplay {

// One label per distinct id. Countries are the same when canonically equivalent (composed and
// decomposed accents alike); case counts. A group is shown with the spelling of its first node. An id
// listed twice keeps the label of its first node in list order.
QHash<qint64, QString> labels(const QList<Node>& nodes);

} // namespace NodeDisplay

} // namespace halvo
