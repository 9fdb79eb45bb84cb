#pragma once

// The type lives with the lowest library so that the channel layer can end with it too.
#include "shared/cancellation.h"
