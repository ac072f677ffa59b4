#pragma once
// Moved to support/Backend.h; kept while serial_contract.cpp includes it from here.
#include "support/Backend.h"
