#pragma once

// The loud placeholder operations live in shared, below the platform layers whose clients use
// them too; this name keeps working for the runtime's own users.
#include "shared/unimplemented.h"
