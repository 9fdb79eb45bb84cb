#pragma once

#include "shared/error_base.h"

#include <QtGlobal>

namespace halvo {

enum class KeychainErrorCase { unexpectedStatus };

// The failure of a keychain operation: the keychain status number, logged as a number.
class KeychainError : public ErrorBase<KeychainError, KeychainErrorCase, qint32> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "KeychainError";
    static constexpr CaseName<Case> caseNames[] = {{Case::unexpectedStatus, "unexpectedStatus"}};

    static KeychainError unexpectedStatus(qint32 status) { return KeychainError(Case::unexpectedStatus, status); }
    qint32 status() const noexcept { return payload(); }
};

// The shared keychain store's name for the same error.
using SharedKeychainError = KeychainError;

} // namespace halvo
