/*
 * Brings the held cards in line with a new list through row inserts, moves, changes and removals
 * instead of a model reset, so attached views can keep the rows that stay. Cards are matched by
 * id, and content is compared once a row is in place.
 */
#include "announcement_cards_model.h"

#include <QVariantMap>

namespace halvo {

namespace {

QString idOf(const QVariant& card)
{
    return card.toMap().value(QStringLiteral("id")).toString();
}

} // namespace

QVariant AnnouncementCardsModel::data(const QModelIndex& index, int role) const
{
    if (role != contentRole || !index.isValid() || index.row() >= cards_.size())
        return {};
    return cards_.at(index.row());
}

void AnnouncementCardsModel::update(const QVariantList& cards)
{
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QString id = idOf(cards.at(i));
        qsizetype found = -1;
        // Rows before i already match, so the search starts at i. From A, B, C to C, A: C moves to
        // row 0, A is then in place, and B is left for the removal at the end.
        for (qsizetype j = i; j < cards_.size(); ++j) {
            if (idOf(cards_.at(j)) == id) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            beginInsertRows({}, int(i), int(i));
            cards_.insert(i, cards.at(i));
            endInsertRows();
            continue;
        }
        if (found != i) {
            // Rows only move towards the front here, so i is the destination as it stands.
            beginMoveRows({}, int(found), int(found), {}, int(i));
            cards_.move(found, i);
            endMoveRows();
        }
        if (cards_.at(i) != cards.at(i)) {
            cards_[i] = cards.at(i);
            emit dataChanged(index(int(i)), index(int(i)), {contentRole});
        }
    }
    if (cards_.size() > cards.size()) {
        beginRemoveRows({}, int(cards.size()), int(cards_.size() - 1));
        cards_.resize(cards.size());
        endRemoveRows();
    }
}

} // namespace halvo
