#pragma once
// Moved to support/QtForm.h; kept while app_reconnect.cpp includes it from here.
#include "support/QtForm.h"
