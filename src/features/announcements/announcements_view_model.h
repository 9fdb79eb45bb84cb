#pragma once

#include "announcement_cards_model.h"
#include "announcements_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// The toast overlay's values: one card per shown announcement, and whether one blocks the panel.
class AnnouncementsViewModel : public StoreViewModel<AnnouncementsFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    // Each card: id, title, body ("" for none), symbol, tone (the severity's raw value),
    // closable, hasLink, linkLabel, linkHost, linkURL, spokenText.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(bool blocking READ blocking NOTIFY blockingChanged)
    // The same cards as a model kept by id, for the overlay's Repeater.
    Q_PROPERTY(halvo::AnnouncementCardsModel* cardModel READ cardModel CONSTANT)

public:
    explicit AnnouncementsViewModel(ScopedStore<AnnouncementsFeature> store, QObject* parent = nullptr);

    QVariantList cards() const { return cards_; }
    bool blocking() const { return blocking_; }
    AnnouncementCardsModel* cardModel() const { return cardModel_; }

    Q_INVOKABLE void dismiss(const QString& id) { send(AnnouncementsFeature::DismissTapped{id}); }
    Q_INVOKABLE void openLink(const QUrl& url) { send(AnnouncementsFeature::CtaTapped{url}); }

    // One card's values (the view's decisions, reachable by tests without QML).
    static QVariantMap card(const AnnouncementContent& content);
    static QString symbol(AnnouncementType type);

signals:
    void cardsChanged();
    void blockingChanged();

private:
    QVariantList cards_;
    bool blocking_ = false;
    AnnouncementCardsModel* cardModel_;
};

} // namespace halvo
