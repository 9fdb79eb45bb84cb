#pragma once

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace halvo {

// Thrown by a placeholder operation that a test or a build did not replace.
class UnimplementedError : public std::logic_error {
public:
    UnimplementedError(const QString& client, const QString& operation);
    QString client;
    QString operation;
};

// Called before a placeholder throws; the test main turns it into a test failure.
using UnimplementedHandler = std::function<void(const QString& client, const QString& operation)>;
void setUnimplementedHandler(UnimplementedHandler handler);
[[noreturn]] void failUnimplemented(const QString& client, const QString& operation);

template<class Signature>
struct UnimplementedFactory;

template<class R, class... Args>
struct UnimplementedFactory<R(Args...)> {
    static std::function<R(Args...)> make(QString client, QString operation)
    {
        return [client, operation](Args...) -> R { failUnimplemented(client, operation); };
    }
};

// A placeholder operation that fails loudly, naming its client and operation.
template<class Signature>
std::function<Signature> unimplemented(const char* client, const char* operation)
{
    return UnimplementedFactory<Signature>::make(QString::fromUtf8(client), QString::fromUtf8(operation));
}

} // namespace halvo
