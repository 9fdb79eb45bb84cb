#pragma once

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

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
// Logs the fault and calls the handler, then returns.
void reportUnimplemented(const QString& client, const QString& operation);
// Reports, then throws UnimplementedError.
[[noreturn]] void failUnimplemented(const QString& client, const QString& operation);

// The operation a placeholder holds: a type of its own, so that a client's member still holding
// one is found by its type (std::function::target), naming its client and operation.
template<class Signature>
struct Unimplemented;

template<class R, class... Args>
struct Unimplemented<R(Args...)> {
    QString client;
    QString operation;
    // Set where the caller goes on after the loud failure: it then answers as this does.
    std::function<R(Args...)> otherwise;
    R operator()(Args... args) const
    {
        if (!otherwise)
            failUnimplemented(client, operation);
        reportUnimplemented(client, operation);
        return otherwise(std::forward<Args>(args)...);
    }
};

// A placeholder operation that fails loudly, naming its client and operation.
template<class Signature>
std::function<Signature> unimplemented(const char* client, const char* operation)
{
    return Unimplemented<Signature>{QString::fromUtf8(client), QString::fromUtf8(operation), {}};
}

// A placeholder operation that fails loudly without throwing, then answers as `otherwise` does
// (a refusal, nothing): still found by its type like any placeholder.
template<class Signature>
std::function<Signature> unimplementedThen(const char* client, const char* operation, std::function<Signature> otherwise)
{
    return Unimplemented<Signature>{QString::fromUtf8(client), QString::fromUtf8(operation), std::move(otherwise)};
}

// The placeholder `operation` holds, or null when it holds anything else (or nothing).
template<class Signature>
const Unimplemented<Signature>* placeholderIn(const std::function<Signature>& operation)
{
    return operation.template target<Unimplemented<Signature>>();
}

} // namespace halvo
