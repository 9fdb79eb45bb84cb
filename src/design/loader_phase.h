#pragma once

namespace halvo {

// The spinner's picture as a pure function of time: an arc that grows around a ring, then
// shrinks from its trailing end, while the figure turns.
struct LoaderPhase {
    static constexpr double cycleSeconds = 2.5;

    double head = 0;     // leading end, fraction of a turn past the base rotation
    double tail = 0;     // trailing end
    double length = 0;   // head − tail
    double rotation = 0; // degrees, clockwise, never wrapping

    // `seconds` since 2001-01-01 00:00:00 UTC.
    static LoaderPhase at(double seconds);
    // Side of the drawing square inside a loader of `size`.
    static double drawingSide(double size) { return size - 8 > 0 ? size - 8 : 0; }
};

} // namespace halvo
