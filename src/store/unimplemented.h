#pragma once

// The loud placeholder operations moved below the platform layers, whose clients use them too.
#include "shared/unimplemented.h"
