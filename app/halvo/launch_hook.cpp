#include "launch_hook.h"

namespace halvo {

void launchHook(QApplication&)
{
}

} // namespace halvo
