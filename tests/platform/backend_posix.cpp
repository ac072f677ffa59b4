/*
 * Built for POSIX systems, this answers false when asked whether the backend is Windows.
 */
#include "platform/Backend.h"

bool BackendIsWindows() {
    return false;
}
