#include "server_tile_view_model.h"

#include "design/mac_menu.h"
#include "server_tile.h"
#include "services/nodes/node_display.h"

#include <QPointer>

namespace halvo {

ServerTileViewModel::ServerTileViewModel(ScopedStore<ServerSelectorFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
{
    using M = ServerTileViewModel;
    // Every action of Home reaches here (each latency result too); the labels follow the node list alone.
    bind(viewValue<&M::labels_, &M::labelChanged>(
             [this](const State& s) -> const QHash<qint64, QString>& { return labelsOf(s.nodes); }),
         viewValue<&M::label_, &M::labelChanged>([this](const State& s) { return ServerTile::label(s, labelsOf(s.nodes)); }));
}

const QHash<qint64, QString>& ServerTileViewModel::labelsOf(const QList<Node>& nodes)
{
    // The state's list is shared until the reducer writes to it, so a list not written since is
    // recognised without comparing nodes.
    if (!labelledNodes_ || !labelledNodes_->isSharedWith(nodes)) {
        labelledNodes_ = nodes;
        nodeLabels_ = NodeDisplay::labels(nodes);
        ++labelComputations_;
    }
    return nodeLabels_;
}

QString ServerTileViewModel::title() const
{
    return ServerTile::title();
}

void ServerTileViewModel::showMenu(QQuickItem* anchor)
{
    const State* state = store().state();
    if (!state)
        return;
    auto target = store();
    MacMenu::popUp(
        ServerTile::menu(*state, labels_,
                         [target](SelectedNode node) { target.send(ServerSelectorFeature::NodeSelected{std::move(node)}); }),
        anchor);
}

} // namespace halvo
