#pragma once
#include <functional>
#include <string>

namespace platform {

// Calls onRequest each time the process is asked to end (SIGINT or SIGTERM here; a console
// close event on Windows). onRequest runs on a thread of its own, never in signal context, so it
// may lock and post; it must not block for long nor install a handler itself. Install once,
// early; a later call replaces it, and once that call has returned the old one is not running.
void SetTerminationHandler(std::function<void()> onRequest);

// The latest request's name, for messages: "SIGINT" or "SIGTERM" here; "Ctrl-C", "Ctrl-Break",
// "console close", "logoff" or "shutdown" on Windows. Empty before the first request.
std::string TerminationRequestName();

}  // namespace platform
