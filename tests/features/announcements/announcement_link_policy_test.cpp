#include "features/announcements/announcement_link_policy.h"

#include <gtest/gtest.h>

using namespace halvo;
using Refusal = AnnouncementLinkPolicy::Refusal;

namespace {

const AnnouncementLinkPolicy::Settings withStore{QStringLiteral("halvo.app"), QStringLiteral("apps.example.com"),
                                                 QStringLiteral("123456")};
const AnnouncementLinkPolicy::Settings linux{QStringLiteral("halvo.app"), QString(), QString()};

struct Case {
    const char* link;
    std::optional<Refusal> refusal; // none: admitted
    const char* host;               // the admitted host
};

void expectCases(const std::vector<Case>& cases, const AnnouncementLinkPolicy::Settings& settings)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const AnnouncementAction action{{}, QString::fromUtf8(c.link)};
        const QUrl url = AnnouncementLinkPolicy::parse(action.url);
        EXPECT_EQ(AnnouncementLinkPolicy::check(url, settings), c.refusal);
        EXPECT_EQ(AnnouncementLinkPolicy::vettedURL(action, settings).has_value(), !c.refusal);
        if (!c.refusal) {
            EXPECT_EQ(AnnouncementLinkPolicy::allowedHost(url, settings), QString::fromUtf8(c.host));
        }
    }
}

} // namespace

TEST(AnnouncementLinkPolicy, WebDomainLinks)
{
    expectCases(
        {
            {"https://halvo.app/news", std::nullopt, "halvo.app"},
            {"https://Shop.HALVO.app/x?y#z", std::nullopt, "shop.halvo.app"},
            {"https://a.B.halvo.APP", std::nullopt, "a.b.halvo.app"},
            {"HTTPS://halvo.app/", std::nullopt, "halvo.app"},
            {"https://halvo.app:8443/", std::nullopt, "halvo.app"},
            {"http://halvo.app/", Refusal::scheme, nullptr},
            {"halvo.app/news", Refusal::scheme, nullptr},
            {"mailto:help@halvo.app", Refusal::scheme, nullptr},
            {"file:///etc/passwd", Refusal::scheme, nullptr},
            {"https://@halvo.app/", Refusal::userinfo, nullptr},
            {"https://user@halvo.app/", Refusal::userinfo, nullptr},
            {"https://user:secret@halvo.app/", Refusal::userinfo, nullptr},
            {"http://user@evil.example/", Refusal::scheme, nullptr},
            {"https://user@evil.example/", Refusal::userinfo, nullptr},
            {"https://halvo.app@evil.example/", Refusal::userinfo, nullptr},
            {"https://evil.example/", Refusal::host, nullptr},
            {"https://evilhalvo.app/", Refusal::host, nullptr},
            {"https://halvo.app.evil/", Refusal::host, nullptr},
            {"https://halvo.app./", Refusal::host, nullptr},
            {"https://127.0.0.1/", Refusal::host, nullptr},
            {"https://[::1]/", Refusal::host, nullptr},
            {"https://halvo%2eapp/", Refusal::host, nullptr},
            {"https:///news", Refusal::host, nullptr},
        },
        linux);
}

TEST(AnnouncementLinkPolicy, AStrictParserRefusesWhatItCannotRead)
{
    // A backslash is not allowed in a URL; a lenient reader would take "evil" for the host.
    const AnnouncementAction action{{}, QStringLiteral("https://halvo.app\\@evil.example/")};
    EXPECT_FALSE(AnnouncementLinkPolicy::vettedURL(action, linux));
    EXPECT_FALSE(AnnouncementLinkPolicy::vettedURL(AnnouncementAction{{}, QStringLiteral("https://ha lvo.app/")}, linux));
}

TEST(AnnouncementLinkPolicy, StoreLinksNeedTheSettingsAndThisApplicationsPage)
{
    expectCases(
        {
            {"https://apps.example.com/app/halvo/id123456", std::nullopt, "apps.example.com"},
            {"https://apps.example.com/app/id123456/", std::nullopt, "apps.example.com"},
            {"https://apps.example.com/app/id123456?mt=8", std::nullopt, "apps.example.com"},
            {"https://apps.example.com/app/id999", Refusal::host, nullptr},
            {"https://apps.example.com/app/ID123456", Refusal::host, nullptr},
            {"https://apps.example.com", Refusal::host, nullptr},
            {"https://eu.apps.example.com/app/id123456", Refusal::host, nullptr},
        },
        withStore);
    expectCases({{"https://apps.example.com/app/id123456", Refusal::host, nullptr}}, linux);
    // Empty settings, as this platform builds them, refuse a store link with an empty id too.
    expectCases({{"https://apps.example.com/app/id", Refusal::host, nullptr}}, linux);
}

TEST(AnnouncementLinkPolicy, RawValues)
{
    for (Refusal r : {Refusal::scheme, Refusal::userinfo, Refusal::host})
        EXPECT_EQ(AnnouncementLinkPolicy::refusal(AnnouncementLinkPolicy::rawValue(r)), r);
    EXPECT_FALSE(AnnouncementLinkPolicy::refusal(QStringLiteral("Host")));
}
