/*
 * Picks a text by bare language code and falls back to English.
 */
#include "models/locale_map.h"

namespace halvo::LocaleMap {

std::optional<QString> resolve(const QMap<QString, QString>& texts, const QLocale& locale)
{
    QString language;
    // AnyLanguage and C name no language and so look up "en"; de_AT looks up "de".
    if (locale.language() != QLocale::AnyLanguage && locale.language() != QLocale::C)
        language = QLocale::languageToCode(locale.language());
    if (language.isEmpty())
        language = QStringLiteral("en");
    // A key that is present wins even when its text is empty.
    if (const auto it = texts.constFind(language); it != texts.constEnd())
        return *it;
    if (const auto it = texts.constFind(QStringLiteral("en")); it != texts.constEnd())
        return *it;
    return std::nullopt;
}

} // namespace halvo::LocaleMap
