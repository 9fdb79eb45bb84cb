#pragma once

#include <QtGlobal>

#include <exception>

namespace halvo {

// The failure of a keychain client operation: the keychain status number, logged as a number.
class KeychainError : public std::exception {
public:
    enum class Case { unexpectedStatus };

    static KeychainError unexpectedStatus(qint32 status) { return KeychainError(status); }

    Case kind() const noexcept { return Case::unexpectedStatus; }
    qint32 status() const noexcept { return status_; }
    const char* what() const noexcept override { return "KeychainError.unexpectedStatus"; }

    friend bool operator==(const KeychainError& a, const KeychainError& b) noexcept { return a.status_ == b.status_; }

private:
    explicit KeychainError(qint32 status) noexcept : status_(status) {}
    qint32 status_;
};

} // namespace halvo
