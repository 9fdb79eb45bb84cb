/*
 * Supplies the live store over the standard user defaults, and a placeholder whose reads, writes
 * and removals each end in failUnimplemented() with the operation's name.
 */
#include "platform/app_storage.h"

#include "shared/unimplemented.h"

namespace halvo {

QVariant UnimplementedDefaults::value(const QString&) const
{
    // No value is returned here, so this relies on failUnimplemented() not returning.
    failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("value"));
}

void UnimplementedDefaults::setValue(const QString&, const QVariant&)
{
    failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("setValue"));
}

void UnimplementedDefaults::remove(const QString&)
{
    failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("remove"));
}

AppStorage AppStorage::liveValue()
{
    return AppStorage{UserDefaults::standard()};
}

AppStorage AppStorage::placeholder()
{
    return AppStorage{std::make_shared<UnimplementedDefaults>()};
}

} // namespace halvo
