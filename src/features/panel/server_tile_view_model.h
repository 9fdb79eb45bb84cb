#pragma once

#include "features/server_selector/server_selector_feature.h"
#include "store/store_view_model.h"

#include <QHash>
#include <QString>
#include <optional>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace halvo {

// The server tile over the server selector: the chosen server's label and its menu.
class ServerTileViewModel : public StoreViewModel<ServerSelectorFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made over the server selector's store")
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    explicit ServerTileViewModel(ScopedStore<ServerSelectorFeature> store, QObject* parent = nullptr);

    QString label() const { return label_; }
    QString title() const;
    // How many times the node labels were worked out: once per node list.
    int labelComputations() const { return labelComputations_; }
    // Pops the server menu up under `anchor`; a row chosen later still sends its node.
    Q_INVOKABLE void showMenu(QQuickItem* anchor);

signals:
    void labelChanged();

private:
    // The labels of `nodes`, worked out again only for another node list.
    const QHash<qint64, QString>& labelsOf(const QList<Node>& nodes);

    QHash<qint64, QString> labels_;
    QString label_;
    std::optional<QList<Node>> labelledNodes_;
    QHash<qint64, QString> nodeLabels_;
    int labelComputations_ = 0;
};

} // namespace halvo
