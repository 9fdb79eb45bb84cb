#pragma once

#include <QByteArray>
#include <QHashFunctions>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvo {

// One entry of an error's table of case names.
template<typename Case>
struct CaseName {
    Case value;
    const char* name;
};

// The payload of an error whose cases carry nothing.
struct NoPayload {
    friend bool operator==(NoPayload, NoPayload) = default;
};

// Base of every thrown error enumeration: the exception carries its case and, for the cases that
// have one, a payload; two errors are equal when both are. `Derived` provides
//   static constexpr const char* typeName = "AuthError";
//   static constexpr CaseName<Case> caseNames[] = {{Case::transport, "transport"}, ...};
// and `what()` is "<typeName>.<case name>", which is safe to log: it never carries the payload.
template<typename Derived, typename CaseType, typename PayloadType = NoPayload>
class ErrorBase : public std::exception {
public:
    using Case = CaseType;
    using Payload = PayloadType;

    Case kind() const noexcept { return case_; }
    const Payload& payload() const noexcept { return payload_; }

    // The case's name as the table gives it; the type's name for a value outside the table.
    static const char* caseName(Case value) noexcept
    {
        for (const auto& entry : Derived::caseNames) {
            if (entry.value == value)
                return entry.name;
        }
        return Derived::typeName;
    }

    const char* what() const noexcept override
    {
        // QByteArray, not std::string: g++ 12 at -O3 warns falsely on moving short strings here.
        static const std::vector<QByteArray> texts = [] {
            std::vector<QByteArray> result;
            for (const auto& entry : Derived::caseNames)
                result.push_back(QByteArray(Derived::typeName) + '.' + entry.name);
            return result;
        }();
        std::size_t index = 0;
        for (const auto& entry : Derived::caseNames) {
            if (entry.value == case_)
                return texts[index].constData();
            ++index;
        }
        return Derived::typeName;
    }

    friend bool operator==(const Derived& a, const Derived& b) noexcept(noexcept(a.payload_ == b.payload_))
    {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }
    friend size_t qHash(const Derived& error, size_t seed = 0) noexcept requires std::is_same_v<Payload, NoPayload>
    {
        return ::qHash(static_cast<int>(error.case_), seed);
    }

    explicit ErrorBase(Case value, Payload payload = {}) noexcept(std::is_nothrow_move_constructible_v<Payload>)
        : case_(value), payload_(std::move(payload))
    {
    }

private:
    Case case_;
    Payload payload_;
};

} // namespace halvo
