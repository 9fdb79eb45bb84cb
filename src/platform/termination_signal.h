#pragma once

#include <functional>

class QObject;

namespace halvo {

// SIGTERM and SIGINT (a shutdown, a reboot, the end of a session, Ctrl-C) delivered on the event
// loop of `context`'s thread, so that a program ends in order instead of where the signal found it.
namespace TerminationSignal {

// Once per process; the handler runs for every signal that arrives while `context` lives.
void observe(QObject* context, std::function<void()> handler);

} // namespace TerminationSignal

} // namespace halvo
