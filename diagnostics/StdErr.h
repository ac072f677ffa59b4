#pragma once
#include <string>

// The trace sink: takes one line and discards it.
void StdErrWrite(const std::string& text);
