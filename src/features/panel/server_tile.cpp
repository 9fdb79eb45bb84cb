/*
 * Builds the server tile's text and its menu from the selector's state and a table of node labels,
 * without keeping anything between calls. The tile and the menu rows take a node's name from the
 * same lookup, so they agree.
 */
#include "server_tile.h"

#include <QLocale>

namespace halvo::ServerTile {

namespace {

QString nodeLabel(const Node& node, const QHash<qint64, QString>& labels)
{
    return labels.value(node.id, node.name);
}

} // namespace

QString title()
{
    //: Tray panel: label of the server picker row (Auto-select or a country). Short.
    //% "Server"
    return qtTrId("mac_ui.panel.server");
}

QString autoSelectTitle()
{
    //: The automatic server choice: the pill text and the first row of the server list. The service picks the server.
    //% "Auto-select"
    return qtTrId("server_selector.auto_select");
}

QString label(const ServerSelectorFeature::State& state, const QHash<qint64, QString>& labels)
{
    if (const Node* chosen = state.selectedNode.node())
        return nodeLabel(*chosen, labels);
    if (state.connectedNodeId) {
        for (const Node& node : state.nodes) {
            if (node.id == *state.connectedNodeId)
                return nodeLabel(node, labels);
        }
    }
    return autoSelectTitle();
}

std::optional<QString> latencyText(Clock::Duration latency)
{
    if (latency < Clock::Duration::zero())
        return std::nullopt;
    // The cast drops the fraction: 41.9 ms becomes 41 and 0.4 ms becomes 0, which is still shown.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
    return QLocale().toString(qint64(ms)) + QStringLiteral("ms");
}

std::vector<MacMenuEntry> menu(const ServerSelectorFeature::State& state, const QHash<qint64, QString>& labels,
                               const std::function<void(SelectedNode)>& select)
{
    const bool automatic = state.selectedNode.isAutoSelect();
    // node() is dereferenced only when the choice is not automatic. With the automatic choice the
    // id stays empty, and an empty optional equals no node's id, so no node row is checked.
    const std::optional<qint64> chosenId = automatic ? std::nullopt : std::optional<qint64>(state.selectedNode.node()->id);
    std::vector<MacMenuEntry> entries;
    entries.push_back(
        MacMenuEntry::row(autoSelectTitle(), QString(), automatic, true, [select] { select(SelectedNode::autoSelect()); }));
    if (!state.nodes.isEmpty())
        entries.push_back(MacMenuEntry::separator());
    for (const Node& node : state.nodes) {
        QString text = nodeLabel(node, labels);
        // A node without a measurement, or with a negative one, keeps its plain label.
        const auto measured = state.latencies.find(node.id);
        if (measured != state.latencies.end()) {
            if (const auto latency = latencyText(measured->second))
                text += QStringLiteral("  ") + *latency;
        }
        // The node is captured by value, so a row chosen later does not depend on the state's list
        // still being there.
        entries.push_back(
            MacMenuEntry::row(text, QString(), chosenId == node.id, true, [select, node] { select(SelectedNode::node(node)); }));
    }
    return entries;
}

} // namespace halvo::ServerTile
