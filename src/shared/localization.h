#pragma once

#include <QString>

namespace halvo {

// Texts are looked up by id (qtTrId / qsTrId); the build embeds the English catalogue made
// from the sources as ":/i18n/<name>.qm". Installing it once per process makes every id
// resolve to its English default.
namespace Localization {

// Loads the embedded catalogue `name` into the application; false when it is missing.
bool install(const QString& name = QStringLiteral("halvo_en"));

} // namespace Localization

} // namespace halvo
