#include "platform/app_storage.h"

#include "shared/unimplemented.h"

namespace halvo {

namespace {

class UnimplementedDefaults final : public UserDefaults {
public:
    QVariant value(const QString&) const override { failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("value")); }
    void setValue(const QString&, const QVariant&) override
    {
        failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("setValue"));
    }
    void remove(const QString&) override { failUnimplemented(QStringLiteral("AppStorage"), QStringLiteral("remove")); }
};

} // namespace

AppStorage AppStorage::liveValue()
{
    return AppStorage{UserDefaults::standard()};
}

AppStorage AppStorage::placeholder()
{
    return AppStorage{std::make_shared<UnimplementedDefaults>()};
}

} // namespace halvo
