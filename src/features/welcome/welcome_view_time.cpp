/*
 * Hands out the live clock and date, or the pair stored by use() until reset() drops it. Both sit
 * in one optional, so they are replaced and cleared together, never one without the other.
 */
#include "features/welcome/welcome_view_time.h"

#include <optional>

namespace halvo {

namespace {

struct Override {
    Clock clock;
    Date date;
};

std::optional<Override>& current()
{
    static std::optional<Override> value;
    return value;
}

} // namespace

Clock WelcomeViewTime::clock()
{
    return current() ? current()->clock : Clock::liveValue();
}

Date WelcomeViewTime::date()
{
    return current() ? current()->date : Date::liveValue();
}

void WelcomeViewTime::use(Clock clock, Date date)
{
    current() = Override{std::move(clock), std::move(date)};
}

void WelcomeViewTime::reset()
{
    current().reset();
}

} // namespace halvo
