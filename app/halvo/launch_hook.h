#pragma once

class QApplication;

namespace halvo {

// Runs once the application object exists, before anything else is made. The program's own
// build does nothing here; the end-to-end tests build this same main with their input driver in
// its place, so that they run the composition a user runs.
void launchHook(QApplication& app);

} // namespace halvo
