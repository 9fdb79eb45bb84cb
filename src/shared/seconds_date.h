#pragma once

#include <QDateTime>

namespace halvo {

// A moment as the platform's date keeps it: seconds since 2001-01-01T00:00:00Z as a double. Files
// that store dates as such numbers read them into this type, so that any number written reads back
// and writes again unchanged, however far from today it lies.
class SecondsDate {
public:
    SecondsDate() = default;
    // A QDateTime counts in milliseconds, so a moment given as one keeps its milliseconds.
    SecondsDate(const QDateTime& date); // NOLINT(google-explicit-constructor): callers assign QDateTime

    static SecondsDate fromReferenceSeconds(double seconds) { return SecondsDate(seconds); }
    static SecondsDate fromSecondsSince1970(double seconds) { return SecondsDate(seconds - referenceSince1970); }

    double referenceSeconds() const noexcept { return seconds_; }
    double secondsSince1970() const noexcept { return seconds_ + referenceSince1970; }
    // The nearest millisecond; an invalid QDateTime when the moment lies beyond what QDateTime holds.
    QDateTime toDateTime() const;

    friend bool operator==(const SecondsDate&, const SecondsDate&) = default;
    friend auto operator<=>(const SecondsDate&, const SecondsDate&) = default;

    static constexpr double referenceSince1970 = 978307200.0;

private:
    explicit SecondsDate(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace halvo
