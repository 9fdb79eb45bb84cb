#pragma once

#include "features/server_selector/server_selector_feature.h"
#include "design/mac_menu.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

namespace halvo {

// The server tile's texts and menu, from the server selector's state.
namespace ServerTile {

// The chosen node's label; with the automatic choice, the connected node's while it is in the
// list; else "Auto-select". A node without a label shows its name.
QString label(const ServerSelectorFeature::State& state, const QHash<qint64, QString>& labels);
// Whole milliseconds, truncated, the number followed directly by the unit ("41ms"); none for a
// negative duration.
std::optional<QString> latencyText(Clock::Duration latency);
// "Auto-select" (checked while automatic), a separator when there are nodes, then one row per node
// with its latency. Choosing a row calls `select` with that choice.
std::vector<MacMenuEntry> menu(const ServerSelectorFeature::State& state, const QHash<qint64, QString>& labels,
                               const std::function<void(SelectedNode)>& select);

QString title();
QString autoSelectTitle();

} // namespace ServerTile

} // namespace halvo
