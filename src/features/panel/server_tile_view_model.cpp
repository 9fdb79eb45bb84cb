#include "server_tile_view_model.h"

#include "mac_menu.h"
#include "server_tile.h"
#include "services/nodes/node_display.h"

#include <QPointer>

namespace halvo {

ServerTileViewModel::ServerTileViewModel(ScopedStore<ServerSelectorFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
{
    using M = ServerTileViewModel;
    bind(
        viewValue<&M::labels_, &M::labelChanged>([](const State& s) { return NodeDisplay::labels(s.nodes); }),
        viewValue<&M::label_, &M::labelChanged>([](const State& s) { return ServerTile::label(s, NodeDisplay::labels(s.nodes)); }));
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
