#pragma once

#include "platform/user_defaults.h"

#include <memory>

namespace halvo {

// The user-defaults store features persist small values in, as a dependency.
struct AppStorage {
    std::shared_ptr<UserDefaults> defaults;

    // The standard user defaults.
    static AppStorage liveValue();
    // Every read and write fails loudly.
    static AppStorage placeholder();
    static AppStorage inMemory() { return AppStorage{UserDefaults::inMemory()}; }
};

// The defaults the placeholder holds: a type of its own, so that a value still holding them is
// found (`placeholderIn`), as a placeholder operation is.
class UnimplementedDefaults final : public UserDefaults {
public:
    QVariant value(const QString&) const override;
    void setValue(const QString&, const QVariant&) override;
    void remove(const QString&) override;
};

// The placeholder defaults `defaults` holds, or null when it holds any other.
inline const UnimplementedDefaults* placeholderIn(const std::shared_ptr<UserDefaults>& defaults)
{
    return dynamic_cast<const UnimplementedDefaults*>(defaults.get());
}

} // namespace halvo
