#pragma once

#include <QHashFunctions>

#include <exception>

namespace halvo {

// Base of the thrown error enumerations whose cases carry nothing: the exception carries its case,
// compares and hashes by it, and has no text of its own beyond the case name for debugging.
// `Derived` provides `static const char* caseName(Case)`.
template <typename Derived, typename CaseType>
class SimpleError : public std::exception {
public:
    using Case = CaseType;

    constexpr explicit SimpleError(Case value) noexcept : case_(value) {}

    constexpr Case kind() const noexcept { return case_; }
    const char* what() const noexcept override { return Derived::caseName(case_); }

    friend bool operator==(const Derived& a, const Derived& b) noexcept { return a.case_ == b.case_; }
    friend size_t qHash(const Derived& error, size_t seed = 0) noexcept
    {
        return ::qHash(static_cast<int>(error.case_), seed);
    }

private:
    Case case_;
};

} // namespace halvo
