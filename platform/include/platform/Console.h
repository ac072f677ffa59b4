#pragma once

namespace platform {

// Whether standard output is a terminal: live status lines are drawn only there.
bool StdoutIsTerminal();

}  // namespace platform
