/*
 * Turns the store's state into values QML can show: each item becomes a map of finished texts and
 * flags, and the block becomes a bool. The maps are kept in cards_, and each cardsChanged passes
 * them on to cardModel_, which holds them by id. Which link a card may offer is settled here
 * through the link policy, so the view needs no rules of its own.
 */
#include "announcements_view_model.h"

#include "design/a11y_join.h"
#include "models/locale_map.h"

namespace halvo {

AnnouncementsViewModel::AnnouncementsViewModel(ScopedStore<AnnouncementsFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent), cardModel_(new AnnouncementCardsModel(this))
{
    using M = AnnouncementsViewModel;
    bind(viewValue<&M::cards_, &M::cardsChanged>([](const State& s) {
             QVariantList cards;
             cards.reserve(static_cast<qsizetype>(s.items.size()));
             for (const AnnouncementContent& item : s.items)
                 cards.append(card(item));
             return cards;
         }),
         viewValue<&M::blocking_, &M::blockingChanged>([](const State& s) { return s.blockingID.has_value(); }));
    // The model is filled once by hand, because the connection below only catches changes that
    // come after it is made.
    cardModel_->update(cards_);
    connect(this, &M::cardsChanged, cardModel_, [this] { cardModel_->update(cards_); });
}

QString AnnouncementsViewModel::symbol(AnnouncementType type)
{
    switch (type) {
    case AnnouncementType::maintenance: return QStringLiteral("wrench.and.screwdriver.fill");
    case AnnouncementType::outage: return QStringLiteral("exclamationmark.triangle.fill");
    case AnnouncementType::degraded: return QStringLiteral("gauge.with.dots.needle.33percent");
    case AnnouncementType::update: return QStringLiteral("arrow.down.circle.fill");
    case AnnouncementType::security: return QStringLiteral("lock.shield.fill");
    case AnnouncementType::policy: return QStringLiteral("doc.text.fill");
    case AnnouncementType::warning: return QStringLiteral("exclamationmark.circle.fill");
    case AnnouncementType::info: return QStringLiteral("info.circle.fill");
    }
    // Reached only by a value outside the enumerators above. With no default in the switch, the
    // compiler can warn when a new type has no symbol.
    return QStringLiteral("info.circle.fill");
}

QVariantMap AnnouncementsViewModel::card(const AnnouncementContent& content)
{
    const Announcement& a = content.announcement;
    // An unset body and an empty one look the same from here on, and spokenText is then the title
    // alone.
    const QString body = content.body.value_or(QString());
    QVariantMap card{
        {QStringLiteral("id"), a.id},
        {QStringLiteral("title"), content.title},
        {QStringLiteral("body"), body},
        {QStringLiteral("symbol"), symbol(a.type)},
        {QStringLiteral("tone"), AnnouncementRaw::value(a.severity)},
        {QStringLiteral("closable"), a.dismissible && !a.blocking},
        {QStringLiteral("spokenText"), body.isEmpty() ? content.title : a11yTitleAndBody(content.title, body)},
        {QStringLiteral("hasLink"), false},
    };
    if (!a.action)
        return card;
    // The link keys are added only when the URL is vetted and its host is known. Otherwise the map
    // leaves with hasLink false and without linkLabel, linkHost and linkURL, so hasLink has to be
    // read first.
    const auto url = AnnouncementLinkPolicy::vettedURL(*a.action);
    const auto host = url ? AnnouncementLinkPolicy::allowedHost(*url) : std::nullopt;
    if (!host)
        return card;
    //: Fallback link title on a service notice card when the server sent no label in any usable language.
    //% "Learn more"
    const QString fallback = qtTrId("announcements.cta.learn_more");
    card.insert(QStringLiteral("hasLink"), true);
    card.insert(QStringLiteral("linkLabel"), LocaleMap::resolve(a.action->label).value_or(fallback));
    // For a subdomain this is its full name, not just the web domain, so the user sees where the
    // link leads.
    card.insert(QStringLiteral("linkHost"), *host);
    card.insert(QStringLiteral("linkURL"), *url);
    return card;
}

} // namespace halvo
