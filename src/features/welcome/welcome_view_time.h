#pragma once

#include "store/clock.h"

namespace halvo {

// The clock and wall clock of the welcome screens' caret blink, beam sweep and copy reset: the
// live ones, or a test's virtual time. Each model takes them when it is made.
namespace WelcomeViewTime {

Clock clock();
Date date();
void use(Clock clock, Date date);
void reset();

} // namespace WelcomeViewTime

} // namespace halvo
