#pragma once

// Kept at this path for hosts that include it; the code is in Settings/.
#include "vantorell/Platform/Settings/Settings.hpp"
