/*
 * Computes the spinner's arc from the time alone, easing the head forward in the first half of
 * each cycle and the tail in the second.
 */
#include "design/loader_phase.h"

#include <cmath>

namespace halvo {

namespace {
double smoothstep(double x)
{
    return x * x * (3 - 2 * x);
}
} // namespace

LoaderPhase LoaderPhase::at(double seconds)
{
    const double a = seconds / cycleSeconds;
    const double k = std::floor(a);
    const double p = a - k;
    LoaderPhase phase;
    if (p < 0.5) {
        phase.head = smoothstep(2 * p);
        phase.tail = 0;
    } else {
        phase.head = 1;
        phase.tail = smoothstep(2 * p - 1);
    }
    phase.length = phase.head - phase.tail;
    // k rises by one just as tail drops from 1 to 0, so the angle does not jump: 900 degrees on
    // both sides of 2.5 s.
    phase.rotation = 360 * (1.5 * a + k + phase.tail);
    return phase;
}

} // namespace halvo
