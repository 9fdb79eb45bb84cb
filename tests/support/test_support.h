#pragma once

#include <QString>
#include <QTemporaryDir>

namespace halvo::test {

// Called once by the test main: routes the runtime's loud failures into gtest failures.
void installTestHooks();

// Runs posted events until nothing more is queued (no wall-clock waiting).
void drainEvents();

} // namespace halvo::test
