/*
 * Callers may trace freely: the text is neither stored nor printed.
 */
#include "diagnostics/StdErr.h"

void StdErrWrite(const std::string& text) {
    (void)text;
}
