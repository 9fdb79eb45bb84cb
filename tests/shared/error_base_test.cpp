/*
 * Checks the ErrorBase template through two small error types, one without a payload and one with
 * an optional string. Each type passes itself and its case enum to the base and supplies a type
 * name and a case table, from which the base builds the text that what() returns. The tests cover
 * that text, equality, hashing and catching through std::exception.
 */
#include "shared/error_base.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace halvo {
namespace {

enum class SampleErrorCase { first, second };

// The inherited constructors take the case. The base finds typeName and caseNames through its
// first template argument, so both must keep these names.
class SampleError : public ErrorBase<SampleError, SampleErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "SampleError";
    static constexpr CaseName<Case> caseNames[] = {{Case::first, "first"}, {Case::second, "second"}};
};

// Raw values far apart, as error numbers are.
enum class NumberedErrorCase : int { low = -1200, high = 7 };

// The table has to be searched by value: -1200 and 7 could not serve as array positions. The
// payload may be left out and is then nullopt.
class NumberedError : public ErrorBase<NumberedError, NumberedErrorCase, std::optional<QString>> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "NumberedError";
    static constexpr CaseName<Case> caseNames[] = {{Case::low, "low"}, {Case::high, "high"}};
};

TEST(ErrorBase, NamesComeFromTheTableAndNeverCarryThePayload)
{
    EXPECT_STREQ(SampleError(SampleError::Case::second).what(), "SampleError.second");
    EXPECT_STREQ(SampleError::caseName(SampleError::Case::first), "first");
    // The payload may be sensitive, so what() must show only the type and case.
    const NumberedError numbered(NumberedError::Case::low, QStringLiteral("secret"));
    EXPECT_STREQ(numbered.what(), "NumberedError.low");
    EXPECT_STREQ(NumberedError(NumberedError::Case::high).what(), "NumberedError.high");
    // A value no table names still has a text.
    EXPECT_STREQ(NumberedError(NumberedErrorCase(3)).what(), "NumberedError");
    EXPECT_STREQ(NumberedError::caseName(NumberedErrorCase(3)), "NumberedError");
}

TEST(ErrorBase, ComparesByCaseAndPayloadAndCatchesAsOneBase)
{
    using Case = NumberedError::Case;
    EXPECT_EQ(NumberedError(Case::low, QStringLiteral("a")), NumberedError(Case::low, QStringLiteral("a")));
    EXPECT_NE(NumberedError(Case::low, QStringLiteral("a")), NumberedError(Case::low, QStringLiteral("b")));
    EXPECT_NE(NumberedError(Case::low), NumberedError(Case::high));
    EXPECT_EQ(NumberedError(Case::high).payload(), std::nullopt);

    // QSet needs a hash that agrees with equality; two equal errors collapse into one entry.
    const QSet<SampleError> set{SampleError(SampleError::Case::first), SampleError(SampleError::Case::first)};
    EXPECT_EQ(set.size(), 1);

    try {
        throw NumberedError(Case::high, QStringLiteral("p"));
    } catch (const std::exception& e) {
        // Caught by reference, the object keeps its full type, so the cast can recover the case
        // and payload.
        const auto* error = dynamic_cast<const NumberedError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), Case::high);
        EXPECT_EQ(error->payload(), QStringLiteral("p"));
    }
}

} // namespace
} // namespace halvo
