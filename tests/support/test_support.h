#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <ostream>
#include <type_traits>
#include <variant>

namespace halvo {
class LogCapture;
}

namespace halvo::test {

// Called once by the test main: routes the runtime's loud failures into gtest failures.
void installTestHooks();

// What Qt itself warned of while `capture` lived (QML's binding loops and type errors among
// them): the entries at warning level or above outside the application's own categories.
QStringList qtWarnings(const LogCapture& capture);

// Lets the worker pool finish and runs posted events until they settle (no wall-clock waiting).
void drainEvents();

// Runs a task to its end in a nested event loop and returns its result or rethrows its
// exception (QCoro::waitFor would wait for ever on an exception).
template<class T>
T run(QCoro::Task<T> task)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    auto capture = [](QCoro::Task<T> t, std::optional<Stored>* v, std::exception_ptr* e) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                v->emplace();
            } else {
                v->emplace(co_await t);
            }
        } catch (...) {
            *e = std::current_exception();
        }
    };
    QCoro::waitFor(capture(std::move(task), &value, &error));
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace halvo::test

// Readable gtest output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "QByteArray(" << b.toHex().toStdString() << ')';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
