/*
 * Builds the lookup function that announcement texts come from: over an embedded translation file,
 * over a plain map, or one made by unimplemented. The closures own what they read, the translator
 * through a shared pointer and the map by value, so a catalog can be copied and outlive the call
 * that made it.
 */
#include "announcement_catalog.h"

#include "shared/unimplemented.h"

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace halvo {

AnnouncementCatalog AnnouncementCatalog::liveValue()
{
    auto translator = std::make_shared<QTranslator>();
    if (!translator->load(QLocale(), QStringLiteral("announcements"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        (void)translator->load(QStringLiteral(":/i18n/announcements.qm"));
    return AnnouncementCatalog{[translator](const QString& key) -> std::optional<QString> {
        const QString text = translator->translate(nullptr, key.toUtf8().constData());
        // QTranslator answers a missing key with an empty string, so an entry whose text is empty
        // counts as missing too.
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }};
}

AnnouncementCatalog AnnouncementCatalog::placeholder()
{
    return AnnouncementCatalog{unimplemented<std::optional<QString>(const QString&)>("AnnouncementCatalog", "text")};
}

AnnouncementCatalog AnnouncementCatalog::fromMap(QMap<QString, QString> texts)
{
    return AnnouncementCatalog{[texts = std::move(texts)](const QString& key) -> std::optional<QString> {
        const auto it = texts.constFind(key);
        if (it == texts.constEnd())
            return std::nullopt;
        return *it;
    }};
}

} // namespace halvo
