#pragma once

#include "shared/keychain_error.h"
