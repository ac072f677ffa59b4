#include "platform/Backend.h"

// The Windows counterpart, which answers true to the same question.
bool BackendIsWindows() {
    return true;
}
