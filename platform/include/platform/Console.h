#pragma once

namespace platform {

// Whether standard output is a terminal (a console on Windows): live status lines are drawn
// only there.
bool StdoutIsTerminal();

}  // namespace platform
