#include "services/networking/app_config.h"
#include "shared/build_settings.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

struct BaseURLCase {
    const char* raw;
    bool accepted;
};

class APIBaseURLTest : public ::testing::TestWithParam<BaseURLCase> {};

TEST_P(APIBaseURLTest, Validation)
{
    const auto url = AppConfig::validatedAPIBaseURL(QString::fromUtf8(GetParam().raw));
    EXPECT_EQ(url.has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, APIBaseURLTest,
                         ::testing::Values(BaseURLCase{"https://api.halvo.app", true},
                                           BaseURLCase{"HTTPS://api.halvo.app", true},
                                           BaseURLCase{"https://api.halvo.app/prefix", true},
                                           BaseURLCase{"https://127.0.0.1:8443", true},
                                           BaseURLCase{"http://api.halvo.app", false},
                                           BaseURLCase{"https:/just/a/path", false},
                                           BaseURLCase{"https:///path", false},
                                           BaseURLCase{"", false},
                                           BaseURLCase{"api.halvo.app", false},
                                           BaseURLCase{"https://exa mple.com", false},
                                           BaseURLCase{"ftp://api.halvo.app", false}));

TEST(APIBaseURLTest, EndpointsGoAfterThePathPrefix)
{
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* raw : {"http://api.halvo.app", "", "https:///x"}) {
        BuildSettings settings;
        settings.apiBaseURL = QString::fromUtf8(raw);
        EXPECT_DEATH(AppConfig::loadAPIBaseURL(settings),
                     "HalvoAPIBaseURL missing/invalid, has no host, or is not https — check the `/\\$\\(\\)/` escape "
                     "in Config/Debug or Config/Release");
    }
}

} // namespace
} // namespace halvo
