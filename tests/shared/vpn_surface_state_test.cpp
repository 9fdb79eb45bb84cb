/*
 * Checks the JSON file that carries the VPN status to other surfaces: which keys it has, what is
 * refused on reading, and how it is changed in place. Reading gives nullopt for a file that is
 * absent, malformed or a link. Updating reads the current state, or starts from an empty one,
 * applies the caller's change and writes the result. The later tests use extreme numbers and
 * dates, because an update must not alter fields that it was not asked to change.
 */
#include "shared/vpn_surface_state.h"
#include "shared/tunnel_diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace halvo;

namespace {

QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// Puts raw bytes under the real file name, so tests can plant text that encode would not produce.
void store(const QString& dir, const QByteArray& json)
{
    QFile f(QDir(dir).filePath(QStringLiteral("vpn-surface-state.json")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(json);
}

} // namespace

TEST(VPNSurfaceState, EncodesExactlyTheKeysThatArePresent)
{
    VPNSurfaceState state;
    state.status = VPNSurfaceStatus::connected;
    state.capturedAt = at(978307200000 + 1500);
    const QJsonObject object = QJsonDocument::fromJson(state.encode()).object();
    // Unset optional fields leave their key out. QJsonObject returns its keys sorted, so these
    // lists say nothing about the order in the written text.
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("capturedAt"), QStringLiteral("status")}));
    EXPECT_EQ(object.value(QStringLiteral("status")).toInt(), 3);
    // Dates count from the start of 2001, so 1500 ms past that moment reads as 1.5.
    EXPECT_EQ(object.value(QStringLiteral("capturedAt")).toDouble(), 1.5);

    VPNSurfaceState full{VPNSurfaceStatus::reasserting, at(1700000000000),    42, QStringLiteral("Amsterdam 3"),
                         QStringLiteral("Netherlands"), QStringLiteral("NL"), 23, at(1700000001000)};
    EXPECT_EQ(QJsonDocument::fromJson(full.encode()).object().keys(),
              (QStringList{QStringLiteral("capturedAt"), QStringLiteral("connectedSince"), QStringLiteral("country"),
                           QStringLiteral("countryCode"), QStringLiteral("nodeId"), QStringLiteral("nodeName"),
                           QStringLiteral("pingMilliseconds"), QStringLiteral("status")}));
    QTemporaryDir tmp;
    VPNSurfaceState::write(full, tmp.path());
    EXPECT_EQ(VPNSurfaceState::read(tmp.path()), full);
}

TEST(VPNSurfaceState, ReadsNoneForAnythingThatDoesNotDecode)
{
    QTemporaryDir tmp;
    EXPECT_EQ(VPNSurfaceState::read(tmp.path()), std::nullopt);
    // These cover a status outside the known values, a required key left out, a string where a
    // number belongs and a fraction for a whole number. The last is valid JSON but not an object.
    // One bad optional field is enough to refuse the whole state.
    for (const char* json : {R"({"status":7,"capturedAt":1})", R"({"status":3})", R"({"status":-1,"capturedAt":1})",
                             R"({"status":"3","capturedAt":1})", R"({"status":3,"capturedAt":1,"nodeId":"x"})",
                             R"({"status":3,"capturedAt":1,"nodeId":1.5})", "[]"}) {
        SCOPED_TRACE(json);
        store(tmp.path(), json);
        EXPECT_EQ(VPNSurfaceState::read(tmp.path()), std::nullopt);
    }
    // A null in an optional field does not spoil the state, unlike a value of the wrong type.
    store(tmp.path(), R"({"status":1,"capturedAt":1,"nodeName":null})");
    EXPECT_TRUE(VPNSurfaceState::read(tmp.path()).has_value());
}

TEST(VPNSurfaceState, UpdateStartsFromEmptyAndKeepsWhatTheChangeLeaves)
{
    QTemporaryDir tmp;
    // No file exists yet, so the change is applied to the empty state and capturedAt keeps its
    // default, about 2000 years before the 2001 reference date.
    VPNSurfaceState::update(tmp.path(), [](VPNSurfaceState& s) { s.status = VPNSurfaceStatus::connecting; });
    auto state = VPNSurfaceState::read(tmp.path());
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (VPNSurfaceState{VPNSurfaceStatus::connecting, {}, {}, {}, {}, {}, {}, VPNSurfaceState::empty().capturedAt}));
    EXPECT_EQ(state->capturedAt.referenceSeconds(), -63114076800.0);

    VPNSurfaceState::update(tmp.path(), [](VPNSurfaceState& s) {
        s.nodeName = QStringLiteral("Oslo 1");
        s.capturedAt = at(5000);
    });
    // Only the ping is set here. The name and date from the update before it must survive being
    // read and written again.
    VPNSurfaceState::update(tmp.path(), [](VPNSurfaceState& s) { s.pingMilliseconds = 12; });
    state = VPNSurfaceState::read(tmp.path());
    EXPECT_EQ(state->status, VPNSurfaceStatus::connecting);
    EXPECT_EQ(state->nodeName, QStringLiteral("Oslo 1"));
    EXPECT_EQ(state->capturedAt, at(5000));
    EXPECT_EQ(state->pingMilliseconds, 12);

    VPNSurfaceState::remove(tmp.path());
    // Removing twice shows that an absent file is accepted.
    VPNSurfaceState::remove(tmp.path());
    EXPECT_EQ(VPNSurfaceState::read(tmp.path()), std::nullopt);
    EXPECT_EQ(VPNSurfaceWidget::kind, QStringLiteral("HalvoProtectionWidget"));
}

TEST(VPNSurfaceState, ALinkAtTheNameIsNeitherReadNorWrittenThrough)
{
    QTemporaryDir tmp;
    const QString outside = QDir(tmp.path()).filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    store(outside, R"({"status":3,"capturedAt":1})");
    const QString shared = QDir(tmp.path()).filePath(QStringLiteral("shared"));
    QDir().mkpath(shared);
    const QString name = QDir(shared).filePath(QStringLiteral("vpn-surface-state.json"));
    // The real file lies in one folder and the link to it in another, so each can be read by
    // itself afterwards.
    ASSERT_TRUE(QFile::link(QDir(outside).filePath(QStringLiteral("vpn-surface-state.json")), name));

    EXPECT_EQ(VPNSurfaceState::read(shared), std::nullopt);
    // The link counts as no state, so the update starts from empty and puts a regular file in its
    // place. The linked file keeps status 3, connected.
    VPNSurfaceState::update(shared, [](VPNSurfaceState& state) { state.status = VPNSurfaceStatus::connecting; });
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_EQ(VPNSurfaceState::read(shared)->status, VPNSurfaceStatus::connecting);
    EXPECT_EQ(VPNSurfaceState::read(outside)->status, VPNSurfaceStatus::connected);
}

TEST(VPNSurfaceState, EveryValueTheWriterWritesReadsBackEqual)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Values that break when a number passes through a narrower form. For example,
    // 9007199254740993 is 2^53 + 1 and would come back as 9007199254740992 through a double, while
    // dates such as 1e300 fit no 64-bit count of milliseconds.
    const struct {
        std::optional<qint64> integer;
        double date;
    } cases[] = {
        {max, 1e300},
        {min, -1e300},
        {max - 1, 9.1e15},
        {min + 1, -9.1e15},
        {9007199254740993LL, 1e16},
        {0, 0.000001},
        {-1, std::numeric_limits<double>::max()},
        {std::nullopt, std::numeric_limits<double>::denorm_min()},
    };
    QTemporaryDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        VPNSurfaceState state;
        state.status = VPNSurfaceStatus::disconnecting;
        state.nodeId = c.integer;
        state.pingMilliseconds = c.integer;
        // The negated date tries each size with both signs in one pass.
        state.connectedSince = SecondsDate::fromReferenceSeconds(-c.date);
        state.capturedAt = SecondsDate::fromReferenceSeconds(c.date);
        // The quote, backslash and line feed need escaping in JSON, and the ü is outside ASCII.
        state.nodeName = QStringLiteral("\"Zürich\" \\ 1\n");
        VPNSurfaceState::write(state, tmp.path());
        EXPECT_EQ(VPNSurfaceState::read(tmp.path()), state);
    }
}

TEST(VPNSurfaceState, UpdateKeepsUntouchedFieldsAsWritten)
{
    QTemporaryDir tmp;
    // The fraction 1.0000001 is finer than a millisecond, and the node id is the largest 64-bit
    // value; rounding either while updating the ping would fail below.
    store(tmp.path(), R"({"status":3,"connectedSince":1.0000001,"nodeId":9223372036854775807,"capturedAt":1e20})");
    // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
    // 64-bit literal.
    VPNSurfaceState::update(tmp.path(), [](VPNSurfaceState& s) { s.pingMilliseconds = -9223372036854775807LL - 1; });
    const auto state = VPNSurfaceState::read(tmp.path());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->connectedSince->referenceSeconds(), 1.0000001);
    EXPECT_EQ(state->nodeId, std::numeric_limits<qint64>::max());
    EXPECT_EQ(state->pingMilliseconds, std::numeric_limits<qint64>::min());
    EXPECT_EQ(state->capturedAt.referenceSeconds(), 1e20);
}

TEST(VPNSurfaceState, BytesThatAreNotJsonReadAsNone)
{
    QTemporaryDir tmp;
    // JSON wants digits on both sides of a decimal point, no raw control byte inside a string, and
    // no \x escape.
    for (const char* json :
         {R"({"status":3,"capturedAt":1.})", R"({"status":3,"capturedAt":.5})",
          "{\"status\":3,\"capturedAt\":1,\"nodeName\":\"a\x01\"}", R"({"status":3,"capturedAt":1,"nodeName":"\x"})"}) {
        SCOPED_TRACE(json);
        store(tmp.path(), json);
        EXPECT_EQ(VPNSurfaceState::read(tmp.path()), std::nullopt);
    }
}
