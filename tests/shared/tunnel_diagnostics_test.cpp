/*
 * Checks the tunnel's diagnostic files: a text ring of recent events and a small JSON state. An
 * event is one line holding seconds since 1970, a name and an optional whole number; record
 * appends it and drops the oldest lines beyond 40, and readEvents parses the lines back. Several
 * tests plant raw text in the ring to reach input that record would not write. The state tests go
 * through encode and decode alone and need no folder.
 */
#include "shared/tunnel_diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

using namespace halvo;
using namespace halvo::TunnelDiagnostics;

namespace {

class TunnelDiagnosticsTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString ring() const { return QDir(tmp.path()).filePath(QStringLiteral("diagnostic-events")); }
    // A ring that cannot be opened also gives empty bytes, so a test that cares whether the file
    // exists has to ask for that separately.
    QByteArray contents() const
    {
        QFile f(ring());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole ring without going through record, so malformed or overlong content can
    // be set up.
    void store(const QByteArray& text) const
    {
        QFile f(ring());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }
    static QDateTime at(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }
};

} // namespace

TEST_F(TunnelDiagnosticsTest, RecordsOneLinePerEventWithNoTrailingLineFeed)
{
    record(Event::startRequested, std::nullopt, tmp.path(), at(1700000000000));
    EXPECT_EQ(contents(), QByteArray("1700000000.0 start-requested"));
    record(Event::startFailed, -3, tmp.path(), at(1700000000250));
    // The line feed goes between events, not after the last one. The time is in seconds with the
    // shortest fraction, so 1700000000250 ms becomes 1700000000.25.
    EXPECT_EQ(contents(), QByteArray("1700000000.0 start-requested\n1700000000.25 start-failed -3"));
    const auto events = readEvents(tmp.path());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (EventRecord{at(1700000000250), QStringLiteral("start-failed"), -3}));
}

TEST_F(TunnelDiagnosticsTest, TheFortyFirstEventRollsTheRing)
{
    // Details run from 0 to 40, which is 41 events; the ring keeps 40, so the one with detail 0 is
    // gone.
    for (int i = 0; i < 41; ++i)
        record(Event::woke, i, tmp.path(), at(1000LL * i));
    auto events = readEvents(tmp.path());
    ASSERT_EQ(events.size(), 40u);
    EXPECT_EQ(events.front().detail, 1);
    EXPECT_EQ(events.back().detail, 40);

    QByteArray hundred;
    for (int i = 0; i < 100; ++i)
        hundred += QByteArray::number(i) + ".5 slept " + QByteArray::number(i) + "\n";
    store(hundred);
    // A ring already over the limit is cut down in one go: of the 100 old lines the last 39 stay,
    // details 61 to 99, and the new event makes 40. The line feed that ends the stored text must
    // not count as an event.
    record(Event::stopped, std::nullopt, tmp.path(), at(0));
    events = readEvents(tmp.path());
    ASSERT_EQ(events.size(), 40u);
    EXPECT_EQ(events.front().detail, 61);
    EXPECT_EQ(events.back().event, QStringLiteral("stopped"));
}

TEST_F(TunnelDiagnosticsTest, ReaderSkipsBadLinesOneByOne)
{
    // A line is dropped when its time does not parse or its name is absent. A bad detail only
    // loses the detail: "x" and a number too big for 64 bits both leave the event with nullopt.
    // Repeated spaces, names that are not known events and extra words after the detail are
    // accepted.
    store("abc start-requested\n12.0\n\n13.5  start-failed  x\n14.0 not-an-event 7 extra\n15.0 slept +9\n16.0 woke "
          "99999999999999999999\n"
          "17.0 woke +-5\n18.0 woke -+5\n19.0 woke --5\n20.0 woke -\n21.0 woke -9223372036854775808\n"
          "+3.0 slept\n+-3.0 slept\n++3.0 slept\n-2.5 slept\n");
    const auto events = readEvents(tmp.path());
    const std::vector<EventRecord> expected = {
        {at(13500), QStringLiteral("start-failed"), std::nullopt},
        {at(14000), QStringLiteral("not-an-event"), 7},
        {at(15000), QStringLiteral("slept"), 9},
        {at(16000), QStringLiteral("woke"), std::nullopt},
        // One optional sign only.
        {at(17000), QStringLiteral("woke"), std::nullopt},
        {at(18000), QStringLiteral("woke"), std::nullopt},
        {at(19000), QStringLiteral("woke"), std::nullopt},
        {at(20000), QStringLiteral("woke"), std::nullopt},
        {at(21000), QStringLiteral("woke"), std::numeric_limits<std::int64_t>::min()},
        // A leading plus on the time reads as the standard conversion reads it; two signs do not.
        {at(3000), QStringLiteral("slept"), std::nullopt},
        {at(-2500), QStringLiteral("slept"), std::nullopt},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(TunnelDiagnosticsTest, MissingRingReadsEmptyAndClearsSilently)
{
    EXPECT_TRUE(readEvents(tmp.path()).empty());
    // Clearing a ring that does not exist must pass quietly.
    clearEvents(tmp.path());
    record(Event::slept, std::nullopt, tmp.path(), at(0));
    clearEvents(tmp.path());
    EXPECT_FALSE(QFile::exists(ring()));
}

TEST_F(TunnelDiagnosticsTest, ALinkAtTheRingsNameIsNeitherReadNorWrittenThrough)
{
    const QString outside = QDir(tmp.path()).filePath(QStringLiteral("outside"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1.0 secret-line 1");
    }
    ASSERT_TRUE(QFile::link(outside, ring()));
    EXPECT_TRUE(readEvents(tmp.path()).empty());
    record(Event::woke, std::nullopt, tmp.path(), at(2000));
    // The link is replaced by a regular file that holds just the new event, so nothing from the
    // linked file is carried over.
    EXPECT_EQ(contents(), QByteArray("2.0 woke"));
    EXPECT_FALSE(QFileInfo(ring()).isSymLink());
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1.0 secret-line 1"));

    // Nor a second name of another file.
    ASSERT_TRUE(QFile::remove(ring()));
    // This makes a hard link, which isSymLink does not detect, so refusing symbolic links alone
    // would not be enough to pass.
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(ring()).constData()), 0);
    EXPECT_TRUE(readEvents(tmp.path()).empty());
}

TEST(TunnelDiagnosticsFormat, SecondsAreShortestAndAlwaysFractional)
{
    // Whole seconds keep their ".0", and other values use the fewest digits that identify them.
    EXPECT_EQ(formatSeconds(1.0), QStringLiteral("1.0"));
    EXPECT_EQ(formatSeconds(1700000000.123), QStringLiteral("1700000000.123"));
    EXPECT_EQ(formatSeconds(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(rawValue(Event::startRefusedNotAuthorized), QStringLiteral("start-refused-not-authorized"));
    EXPECT_EQ(event(QStringLiteral("woke")), Event::woke);
    // Names match by exact case.
    EXPECT_EQ(event(QStringLiteral("Woke")), std::nullopt);
}

TEST(TunnelDiagnosticsState, EncodesOnlyWhatIsPresentWithReferenceDates)
{
    EXPECT_EQ(State{}.encode(), QByteArray(R"({"running":false})"));
    // JSON dates count from the start of 2001 in UTC, which is 978307200 seconds after 1970. So
    // 978307260500 ms is written as 60.5.
    const State full{true, QDateTime::fromMSecsSinceEpoch(978307260500, Qt::UTC), 1234};
    EXPECT_EQ(full.encode(), QByteArray(R"({"configBytes":1234,"running":true,"startedAt":60.5})"));
    EXPECT_EQ(State::decode(full.encode()), full);
    // The running key is required. The other keys may be absent, but one with the wrong type or a
    // fraction rejects the whole state instead of being skipped.
    EXPECT_EQ(State::decode(R"({"startedAt":1})"), std::nullopt);
    EXPECT_EQ(State::decode(R"({"running":true,"configBytes":"x"})"), std::nullopt);
    EXPECT_EQ(State::decode(R"({"running":true,"configBytes":1.5})"), std::nullopt);
    // Beyond 64 bits the size does not convert: refused rather than read as some other number.
    EXPECT_EQ(State::decode(R"({"running":true,"configBytes":1e20})"), std::nullopt);
    EXPECT_EQ(State::decode(R"({"running":true,"configBytes":-1e20})"), std::nullopt);
    EXPECT_EQ(State::decode(R"({"running":false,"configBytes":9007199254740992})")->configBytes, 9007199254740992LL);
}

TEST_F(TunnelDiagnosticsTest, EventTimesKeepTheirSecondsWhateverTheirSize)
{
    // A 64-bit count of milliseconds could hold neither the microseconds of the first time nor the
    // size of the last. Doubles are 2 apart near 9.1e15, so the .5 is rounded away, in the same
    // manner for the literal and the parsed text.
    store("1700000000.000123 slept\n9100000000000000.5 woke\n1e300 stopped\n");
    const auto events = readEvents(tmp.path());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NEAR(events[0].date.secondsSince1970(), 1700000000.000123, 1e-6);
    EXPECT_EQ(events[1].date.secondsSince1970(), 9100000000000000.5);
    EXPECT_EQ(events[2].date.secondsSince1970(), 1e300);
}

TEST(TunnelDiagnosticsState, LimitsOfItsNumbersReadBackAndTextThatIsNotJsonDoesNot)
{
    // The largest 64-bit value has no exact double, so the size must pass through JSON as an
    // integer to come back equal.
    for (const qint64 size : {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), qint64{0}}) {
        const State state{true, SecondsDate::fromReferenceSeconds(1e300), size};
        EXPECT_EQ(State::decode(state.encode()), state);
    }
    // JSON needs a digit after the decimal point and, in the next case, allows no leading zero.
    EXPECT_EQ(State::decode(R"({"running":true,"startedAt":1.})"), std::nullopt);
    EXPECT_EQ(State::decode(R"({"running":true,"configBytes":01})"), std::nullopt);
}
