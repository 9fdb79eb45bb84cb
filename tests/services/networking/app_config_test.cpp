/*
 * Checks which API base URLs are accepted, how endpoint paths are joined to them and what the
 * fixed page addresses look like. A table drives the validation: an accepted address is compared
 * in its kept form, a refused one has no result. The death test at the end shows that loading a
 * refused address ends the process with a message pointing to the setting.
 */
#include "services/networking/app_config.h"
#include "shared/build_settings.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

struct BaseURLCase {
    const char* raw;
    const char* kept; // the base URL as the process keeps it; null when refused
};

class APIBaseURLTest : public ::testing::TestWithParam<BaseURLCase> {};

TEST_P(APIBaseURLTest, Validation)
{
    const auto url = AppConfig::validatedAPIBaseURL(QString::fromUtf8(GetParam().raw));
    // An assertion, not an expectation: when acceptance itself is wrong, comparing the text below
    // has no meaning.
    ASSERT_EQ(url.has_value(), GetParam().kept != nullptr);
    if (url) {
        EXPECT_EQ(url->toString(), QString::fromUtf8(GetParam().kept));
    }
}

// QUrl keeps scheme and host in lower case (they do not depend on case); a path prefix keeps its
// capitals.
INSTANTIATE_TEST_SUITE_P(Table, APIBaseURLTest,
                         ::testing::Values(BaseURLCase{"https://api.halvo.app", "https://api.halvo.app"},
                                           BaseURLCase{"HTTPS://api.halvo.app", "https://api.halvo.app"},
                                           BaseURLCase{"https://API.Halvo.app/Pre/Fix", "https://api.halvo.app/Pre/Fix"},
                                           BaseURLCase{"https://api.halvo.app/prefix", "https://api.halvo.app/prefix"},
                                           BaseURLCase{"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
                                           BaseURLCase{"http://api.halvo.app", nullptr}, BaseURLCase{"https:/just/a/path", nullptr},
                                           BaseURLCase{"https:///path", nullptr}, BaseURLCase{"", nullptr},
                                           BaseURLCase{"api.halvo.app", nullptr}, BaseURLCase{"https://exa mple.com", nullptr},
                                           BaseURLCase{"ftp://api.halvo.app", nullptr}));

TEST(APIBaseURLTest, EndpointsGoAfterThePathPrefix)
{
    // The prefix ends with a slash and the endpoint begins with one, yet the joined path has just
    // one between them. The prefix is kept, where resolving an absolute path against the base
    // would drop it.
    const QUrl prefixed = *AppConfig::validatedAPIBaseURL(QStringLiteral("https://api.halvo.app/v/"));
    EXPECT_EQ(appendingPath(prefixed, QStringLiteral("/api/v1/accounts/me")).toString(),
              QStringLiteral("https://api.halvo.app/v/api/v1/accounts/me"));
    const QUrl bare = *AppConfig::validatedAPIBaseURL(QStringLiteral("https://api.halvo.app"));
    EXPECT_EQ(appendingPath(bare, QStringLiteral("/api/v1/health/probe")).toString(),
              QStringLiteral("https://api.halvo.app/api/v1/health/probe"));
}

TEST(APIBaseURLTest, PageAddressesAreHttps)
{
    for (const QUrl& url : {AppConfig::supportChatURL(), AppConfig::termsURL(), AppConfig::privacyURL()})
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(AppConfig::termsURL().path(), QStringLiteral("/terms"));
    EXPECT_EQ(AppConfig::privacyURL().path(), QStringLiteral("/privacy"));
    EXPECT_TRUE(AppConfig::supportEmail().contains(u'@'));
}

TEST(APIBaseURLDeathTest, AnInvalidBaseURLStopsTheApplication)
{
    // This style starts the test program anew for the child instead of continuing after a plain
    // fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One address without https, one empty and one without a host: all three end with the same
    // message.
    for (const char* raw : {"http://api.halvo.app", "", "https:///x"}) {
        BuildSettings settings;
        settings.apiBaseURL = QString::fromUtf8(raw);
        // The text is a regular expression matched against the child's error output, so the dollar
        // sign and parentheses are escaped.
        EXPECT_DEATH(AppConfig::loadAPIBaseURL(settings),
                     "HalvoAPIBaseURL missing/invalid, has no host, or is not https — check the `/\\$\\(\\)/` escape "
                     "in Config/Debug or Config/Release");
    }
}

} // namespace
} // namespace halvo
