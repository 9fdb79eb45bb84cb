#pragma once

#include <exception>

namespace halvo {

// Thrown by an awaited operation whose stop token was triggered. Never mapped to a failure
// text: callers let it pass, and the effect runner ends the effect quietly.
struct CancellationError : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace halvo
