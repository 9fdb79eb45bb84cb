#pragma once

#include <QLocale>
#include <QMap>
#include <QString>

#include <optional>

namespace halvo {

namespace LocaleMap {

// The text for the language of `locale` (the language alone, no region), else the "en" text, else
// nothing. Keys are compared exactly.
std::optional<QString> resolve(const QMap<QString, QString>& texts, const QLocale& locale = QLocale());

} // namespace LocaleMap

} // namespace halvo
