#pragma once
#include <functional>
#include <string>

namespace platform {

// Calls onRequest each time the process is asked to end (SIGINT or SIGTERM here; a console
// close event on Windows). onRequest runs on a thread of its own, never in signal context, so it
// may lock and post; it must not block for long nor install a handler itself. Install once,
// early; a later call replaces it, and once that call has returned the old one is not running.
void SetTerminationHandler(std::function<void()> onRequest);

// Ends the process at once, with no clean-up, for a request to end that must not wait for the
// first one's orderly stop. The exit status is the one an unhandled request gives: on POSIX the
// process ends by the last signal received (128 + its number), on Windows as by Ctrl-C.
[[noreturn]] void EndProcessAtOnce();

// How a user asks a console program to end, for help texts: "SIGINT/SIGTERM" here; "Ctrl+C or
// closing its console" on Windows.
const char* TerminationRequestWords();

// The latest request's name, for messages: "SIGINT" or "SIGTERM" here; "Ctrl-C", "Ctrl-Break",
// "console close", "logoff" or "shutdown" on Windows. Empty before the first request.
std::string TerminationRequestName();

}  // namespace platform
