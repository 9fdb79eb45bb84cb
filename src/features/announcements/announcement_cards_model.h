#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// The cards as a list the overlay's Repeater keeps by announcement id: a card that stays keeps
// its delegate (so it is not spoken again), moves where the new order puts it, and only takes
// the new values when they changed.
class AnnouncementCardsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its view model")

public:
    enum Role { contentRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(cards_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{contentRole, "content"}}; }

    // Each card is a map with an "id".
    void update(const QVariantList& cards);

private:
    QVariantList cards_;
};

} // namespace halvo
