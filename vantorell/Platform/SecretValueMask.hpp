#pragma once

// Kept at this path for hosts that include it; the code is in Log/.
#include "vantorell/Platform/Log/SecretValueMask.hpp"
