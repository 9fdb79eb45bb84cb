/*
 * Loads a catalogue from the embedded resources into a translator owned by the application object,
 * which must therefore exist before the call.
 */
#include "shared/localization.h"

#include <QCoreApplication>
#include <QTranslator>

namespace halvo {

bool Localization::install(const QString& name)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/%1.qm").arg(name))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace halvo
