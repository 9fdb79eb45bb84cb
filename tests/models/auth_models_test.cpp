/*
 * Checks that session states compare unequal when only the end reason or device status differs,
 * and that a transport error carries its cause to whoever catches it.
 */
#include "models/auth_models.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace halvo;

TEST(AuthSessionState, EqualityCoversEveryFieldIncludingTheEndReason)
{
    EXPECT_EQ(AuthSessionState(), AuthSessionState());

    AuthSessionState ended;
    ended.endReason = SessionEndReason::keyRotated;
    EXPECT_NE(ended, AuthSessionState());

    AuthSessionState a{QStringLiteral("t"), QStringLiteral("acc"), QStringLiteral("dev"), QStringLiteral("active"), {}};
    AuthSessionState b = a;
    // The copy differs in this one member, so the inequality can only come from it.
    b.deviceStatus = QStringLiteral("pending");
    EXPECT_NE(a, b);
}

TEST(AuthError, TransportKeepsTheUnderlyingErrorForTheCatcher)
{
    const auto underlying = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::timed_out)));
    try {
        throw AuthError::transport(underlying);
    } catch (const AuthError& error) {
        // Settles the kind before rethrowing: errors such as invalidKey hold a null pointer, and
        // rethrowing a null exception_ptr is undefined behaviour.
        ASSERT_EQ(error.kind(), AuthError::Case::transport);
        try {
            std::rethrow_exception(error.underlying());
        } catch (const std::system_error& inner) {
            EXPECT_EQ(inner.code(), std::make_error_code(std::errc::timed_out));
        }
    }
    EXPECT_FALSE(AuthError::invalidKey().underlying());
    EXPECT_EQ(AuthError::sessionExpired().kind(), AuthError::Case::sessionExpired);
}
