/*
 * Pins what both ends of the tunnel control channel must agree on, then runs the service behind it
 * against a real folder. The first tests fix account hashes, bus names and the raw numbers of
 * replies, so a change to one of them shows up here. The service test sets up two callers with
 * different user ids over one folder, one start counter and one event list. Its calls build on
 * each other, so their order matters.
 */
#include "shared/tunnel_control.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace halvo;
namespace Cache = halvo::TunnelConfigCache;

TEST(TunnelControl, AccountHashFixedVectors)
{
    const QByteArray label = TunnelControl::accountHashLabel();
    // The closing zero byte counts towards the 27, so the text before it is 26 bytes long.
    ASSERT_EQ(label.size(), 27);
    EXPECT_EQ(label.back(), '\0');
    // Having no account still gives a full hash of its own, not an empty value.
    EXPECT_EQ(TunnelControl::accountHash(std::nullopt).toHex(),
              QByteArray("c8339e023f9fbf9e261b78d2c9746114cbb5c08c0039dadf44531b1b4f68845b"));
    EXPECT_EQ(TunnelControl::accountHash(QStringLiteral("acc-123")).toHex(),
              QByteArray("d27bdcfae05c8a6f538ba1608312ca6f04beaf862ed7eb599e821a6d45d18779"));
    // Text outside ASCII pins the encoding that the account id is hashed in.
    EXPECT_EQ(TunnelControl::accountHash(QStringLiteral("ключ")).toHex(),
              QByteArray("cd620c1e3aca4eeff8959696f23f66f9b108f11efa0c35bc0487585fbf78cb1b"));
    EXPECT_NE(TunnelControl::accountHash(QStringLiteral("a")), TunnelControl::accountHash(QStringLiteral("b")));
}

TEST(TunnelControl, NamesOnTheBus)
{
    EXPECT_EQ(TunnelControl::machServiceName(), QStringLiteral("group.app.halvo.Halvo.tunnel"));
    EXPECT_EQ(TunnelControl::interfaceName(), QStringLiteral("app.halvo.Halvo.TunnelControl"));
    EXPECT_EQ(TunnelExtensionConstants::bundleIdentifier(), QStringLiteral("app.halvo.Halvo.tunnel"));
}

TEST(TunnelControl, RepliesFromOutcomesAndRawValues)
{
    using namespace TunnelControl;
    EXPECT_EQ(reply(Cache::PutOutcome(Cache::Cached{})), PutReply::cached);
    EXPECT_EQ(reply(Cache::PutOutcome(Cache::PutRefused{Cache::PutRefusal::writeFailed, 28})), PutReply::writeFailed);
    EXPECT_EQ(reply(Cache::RevokeOutcome(Cache::Failed{5})), RevokeReply::failed);
    EXPECT_EQ(reply(Cache::RevokeOutcome(Cache::KeptAnotherUsers{})), RevokeReply::keptAnotherUsers);
    EXPECT_EQ(reply(Cache::KillSwitchOutcome(Cache::NothingHeld{})), KillSwitchReply::nothingHeld);
    EXPECT_EQ(putReply(2), PutReply::invalidConfig);
    // A raw number with no matching reply gives nullopt: here 4 for put, -1 for revoke and 3 for
    // the kill switch.
    EXPECT_EQ(putReply(4), std::nullopt);
    EXPECT_EQ(revokeReply(-1), std::nullopt);
    EXPECT_EQ(killSwitchReply(2), KillSwitchReply::failed);
    EXPECT_EQ(killSwitchReply(3), std::nullopt);
}

TEST(TunnelControl, StartCounterRunsAnActionOnlyOnAMatch)
{
    TunnelControl::StartCounter counter;
    int ran = 0;
    EXPECT_TRUE(counter.ifMatches(0, [&] { ++ran; }));
    counter.increment();
    // The counter now stands at 1, so the action for 0 is skipped and ran stays at 1.
    EXPECT_FALSE(counter.ifMatches(0, [&] { ++ran; }));
    EXPECT_TRUE(counter.matches(1));
    EXPECT_EQ(ran, 1);
}

TEST(TunnelControlService, ServesEachRequestForItsCallerAndReportsIt)
{
    QTemporaryDir tmp;
    TunnelControl::StartCounter starts;
    std::vector<TunnelControl::Event> events;
    const auto report = [&](const TunnelControl::Event& e) { events.push_back(e); };
    TunnelControlService a(1000, tmp.path(), starts, report);
    TunnelControlService b(1001, tmp.path(), starts, report);
    const QByteArray account = TunnelControl::accountHash(QStringLiteral("acc"));

    // An account hash is 32 bytes. One byte short is refused as malformed, and the start counter
    // stays at 0; only the accepted put below moves it to 1.
    EXPECT_EQ(a.put("{}", false, QByteArray(31, 'x')), TunnelControl::PutReply::malformed);
    EXPECT_EQ(starts.value(), 0);
    EXPECT_EQ(a.put("{}", false, account), TunnelControl::PutReply::cached);
    EXPECT_EQ(starts.value(), 1);
    // The record belongs to user 1000, so user 1001 cannot remove it. That user's state query
    // still tells that a record exists, but leaves out the account hash.
    EXPECT_EQ(b.revoke(), TunnelControl::RevokeReply::keptAnotherUsers);
    EXPECT_EQ(b.state(), (TunnelControl::State{true, std::nullopt, false}));
    EXPECT_EQ(a.state(), (TunnelControl::State{true, account, true}));
    // Unlike revoke, the kill switch can be set by a user who did not put the record.
    EXPECT_EQ(b.setKillSwitch(true), TunnelControl::KillSwitchReply::set);
    EXPECT_EQ(a.revoke(), TunnelControl::RevokeReply::removed);
    EXPECT_EQ(a.revoke(), TunnelControl::RevokeReply::nothingToRemove);
    // The setting needs a record to live in, so after the revoke there is nothing to change.
    EXPECT_EQ(a.setKillSwitch(false), TunnelControl::KillSwitchReply::nothingHeld);

    using namespace TunnelControl::Events;
    // Refused and fruitless requests are reported as well as successful ones, in call order.
    EXPECT_EQ(events, (std::vector<TunnelControl::Event>{
                          Put{Cache::PutRefused{Cache::PutRefusal::malformed, {}}},
                          Put{Cache::Cached{}},
                          Revoke{Cache::KeptAnotherUsers{}},
                          StateQuery{true},
                          StateQuery{true},
                          KillSwitch{true, Cache::Set{}},
                          Revoke{Cache::Removed{}},
                          Revoke{Cache::NothingToRemove{}},
                          KillSwitch{false, Cache::NothingHeld{}},
                      }));
}
