/*
 * Turns the simulator's command line into an Options and holds the help text. ParseArgs walks the
 * arguments once, sets the plain switches itself and passes an option with its value to Value,
 * which converts the text, stores it and checks its range. Values are stored before or while they
 * are checked, so the Options is fit for use only when the outcome is not Bad. An option given
 * again replaces the earlier value. The first fault is the one reported, but a request for help or
 * the version goes before it.
 */
#include "tools/boardsim/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace boardsim {

// The literals join into one string, so each line needs its own \n. The defaults named here are
// plain text, tied to nothing in the code: a changed default has to be changed here too.
const char* const kUsage =
    "Usage: pirax-boardsim [options]\n"
    "Simulates the converter's interface board on a pseudo-terminal. The first line printed is\n"
    "the slave path; open it as the serial port (for example PIRAX_COM9=<path> Pirax).\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the slave (removed at exit)\n"
    "  --rate HZ            conversion lines per second while streaming (default 10)\n"
    "  --signal SIGNAL      dc:MV | sine:AMP_MV:FREQ_HZ | ramp[:PERIOD_S] | noise:MV |\n"
    "                       step:LOW_MV:HIGH_MV:HOLD_S (LOW and HIGH in turn, each held\n"
    "                       HOLD_S), or a sum of these joined by + (default dc:0); coded\n"
    "                       for the range and reference last set\n"
    "  --start TEXT         the start command (default ma); streaming starts as soon as the\n"
    "                       command line holds exactly this text\n"
    "  --banner TEXT        the version line sent when the port is opened (default\n"
    "                       \"BoardSim 1.0\"; also --version TEXT, its older name)\n"
    "  --seed N             seed of the noise signal (default 1)\n"
    "  --silent             never send anything (still reads and traces)\n"
    "  --garbage-every N    every N-th conversion line is garbled (see --garbage-shape)\n"
    "  --garbage-shape K    the shape of those lines: text (status and xyz!?#, the default),\n"
    "                       short (three hex digits), nul (a NUL among the digits), nolf (three\n"
    "                       digits and no line end, so the next line joins it), long (the\n"
    "                       code, then 40 more characters) and one that still carries its\n"
    "                       code: lower (the code in lower-case hex)\n"
    "  --no-prompt          never send the prompt '>'\n"
    "  --no-lf              send every line without its LF (its CR stays), as a board set to\n"
    "                       the wrong line end: a reader sees one line that never ends\n"
    "  --late-prompt T:MS   after the command T (without CR) the board is busy for MS ms: its\n"
    "                       prompt and everything after it come that much later\n"
    "  --banner-lines N     N more lines after the version line (also --banner N, a whole\n"
    "                       number, its older name)\n"
    "  --keep-streaming     a close does not stop the stream (lines sent while the port is\n"
    "                       closed are lost)\n"
    "  --streaming-at-open  streaming from the start, as a board that a driver left streaming;\n"
    "                       a streaming board sends no version line when opened\n"
    "  --cut-after S        S seconds after the stream first started the cable is pulled:\n"
    "                       nothing more reaches either side, the line stays up\n"
    "  --hangup-after S     S seconds after the port was first opened, close the line and exit\n"
    "  --hangup-in-stream S\n"
    "                       S seconds after the stream first started, close the line and exit\n"
    "  --hangup-on TEXT     close the line and exit when the command TEXT (without CR) comes,\n"
    "                       before it is obeyed: an unplug in the middle of the initialisation\n"
    "  --power-off S:D      S seconds after the stream first started the board is switched off\n"
    "                       for D seconds: the port stays, nothing reaches either side; back\n"
    "                       on, it is in command mode with its registers as at power-on and\n"
    "                       prints its version line\n"
    "  --no-banner          no version line when the port is opened nor when the board comes\n"
    "                       back on: a board that is silent until it is spoken to\n"
    "  --power-off-at N:D   the board is switched off as the N-th command (a text ended by CR)\n"
    "                       since the port was opened comes, for D seconds; that command is\n"
    "                       lost; back on, as after --power-off\n"
    "  --refuse TEXT        the command TEXT (without CR) is answered with 200 bytes and no\n"
    "                       prompt, and not obeyed: a board that refuses a register command\n"
    "  --mute S:D           S seconds after the port was first opened, send nothing for D\n"
    "                       seconds (conversions of that time are lost), then go on\n"
    "  --mute-in-stream S:D\n"
    "                       the same, S seconds after the stream first started\n"
    "  --prompt-ahead       answer ahead of the driver's wake-up reads, so that its start waits\n"
    "                       out no read time-out: a prompt after the version line; the first\n"
    "                       space since the open, power-on or last command (on an empty line\n"
    "                       or one that stops the stream) with three prompts, the second with\n"
    "                       three prompts and a line end; no effect with --banner-lines,\n"
    "                       --no-lf or --no-prompt\n"
    "  --no-prompt-ahead    one prompt per wake-up, as by default (undoes --prompt-ahead)\n"
    "  --burst MS           the bytes cross the line at 57600 baud and are handed on every MS\n"
    "                       ms, as a USB serial adapter's latency timer does (16 by default on\n"
    "                       the common ones, 1 in low-latency mode): what came since the last\n"
    "                       hand-over goes out at once, a line may be split between two\n"
    "  --trace FILE         log received bytes (escaped), sent texts and conversion codes\n"
    "                       with times in ms since start\n"
    "  --trace-monotonic    trace times in ms of the system's monotonic clock instead, to\n"
    "                       compare them with another program's\n"
    "  --help               this text\n"
    "  --version            the simulator's version\n"
    "Exit codes: 0 done, 1 the pseudo-terminal, the link or the trace file could not be made,\n"
    "2 wrong usage.\n";

namespace {

// Reads one part of a signal, without any joining '+'. The prefix picks the kind, and the text
// must end right after the last number. On false, s may be half filled.
bool ParseOneSignal(const std::string& text, Signal& s) {
    char* end = nullptr;
    // Leaves end at the first character not read, which the callers then compare with ':' or the
    // closing NUL; so number must run before *end is looked at. It fails when no digits are found,
    // so "dc:" is refused and not read as 0.
    auto number = [&end](const char* p, double& v) {
        v = std::strtod(p, &end);
        return end != p;
    };
    if (text.rfind("dc:", 0) == 0) {
        s.kind = Signal::Dc;
        return number(text.c_str() + 3, s.a) && *end == '\0';
    }
    if (text.rfind("noise:", 0) == 0) {
        s.kind = Signal::Noise;
        // Board draws the noise between -a and a, a range that would be upside down with a
        // negative a.
        return number(text.c_str() + 6, s.a) && *end == '\0' && s.a >= 0;
    }
    if (text.rfind("sine:", 0) == 0) {
        s.kind = Signal::Sine;
        // For "sine:5:0.5" the first number stops at the second ':', and reading goes on behind
        // it: a becomes 5 and b becomes 0.5, ending at the NUL.
        return number(text.c_str() + 5, s.a) && *end == ':' && number(end + 1, s.b) && *end == '\0';
    }
    if (text == "ramp") {
        s.kind = Signal::Ramp;
        // The period in seconds when none is given.
        s.b = 10;
        return true;
    }
    if (text.rfind("ramp:", 0) == 0) {
        s.kind = Signal::Ramp;
        // Board divides by the period, so zero has to be refused.
        return number(text.c_str() + 5, s.b) && *end == '\0' && s.b > 0;
    }
    if (text.rfind("step:", 0) == 0) {
        s.kind = Signal::Step;
        // Three numbers: a and b are the two levels, c the seconds each is held. "step:1:5:2"
        // gives 1 mV up to 2 s, 5 mV up to 4 s, then 1 mV again. Board divides the time by c,
        // hence the check above zero.
        return number(text.c_str() + 5, s.a) && *end == ':' && number(end + 1, s.b) &&
               *end == ':' && number(end + 1, s.c) && *end == '\0' && s.c > 0;
    }
    // No known prefix, which takes in the empty part that a leading '+' leaves.
    return false;
}

// Ties a name of --garbage-shape to its value. A shape missing from the table cannot be chosen on
// the command line; names are compared exactly, case included.
struct Shape {
    const char* name;
    GarbageShape shape;
};
constexpr Shape kShapes[] = {{"text", GarbageShape::Text}, {"short", GarbageShape::Short},
                             {"nul", GarbageShape::Nul},   {"nolf", GarbageShape::NoLf},
                             {"long", GarbageShape::Long}, {"lower", GarbageShape::Lower}};

// A whole number or a decimal fraction; false when anything follows it.
bool Real(const std::string& v, double& out) {
    // out is written even when the text is refused.
    char* end = nullptr;
    out = std::strtod(v.c_str(), &end);
    return *end == '\0';
}
// Base 10 throughout: "010" is 10, and "0x10" is refused at its x. As in Real, out is written in
// either case.
bool Whole(const std::string& v, unsigned& out) {
    char* end = nullptr;
    out = unsigned(std::strtoul(v.c_str(), &end, 10));
    return *end == '\0';
}

// Checks one option's value; false when it is not one the option takes.
bool Value(const std::string& a, const std::string& v, Options& o) {
    // A branch without a return of its own takes any text and ends at the return true below. A new
    // option needs a branch here and an entry in one of the lists in ParseArgs.
    if (a == "--link") {
        o.link = v;
    } else if (a == "--rate") {
        // Board divides by the rate to space the lines, so zero must not get through; 10000 gives
        // a line every 0.1 ms.
        return Real(v, o.rate) && o.rate > 0 && o.rate <= 10000;
    } else if (a == "--signal") {
        return ParseSignal(v, o.signal);
    } else if (a == "--start") {
        o.start = v;
        // An empty start text could never start the stream: Byte compares after adding a
        // character, and Execute answers an empty command with a prompt before it looks at the
        // start text.
        return !v.empty();
    } else if (a == "--version" || a == "--banner") {
        // --banner N, a whole number, is the older --banner-lines N.
        unsigned lines = 0;
        // "--banner 3" asks for three lines, while "--banner 3.5" stops at the point and becomes
        // the version text. Whole takes an empty text as 0, so the test for empty keeps that a
        // text as well. The number goes through lines because Whole writes its result even when it
        // fails, which would overwrite o.banner.
        if (a == "--banner" && !v.empty() && Whole(v, lines))
            o.banner = lines;
        else
            o.version = v;
    } else if (a == "--seed") {
        return Whole(v, o.seed);
    } else if (a == "--garbage-every") {
        // Board takes 0 as no garbling, so it is no valid value here. With 4, the lines counted 3,
        // 7 and 11 from zero are garbled.
        return Whole(v, o.garbageEvery) && o.garbageEvery != 0;
    } else if (a == "--garbage-shape") {
        for (const Shape& s : kShapes) {
            if (v == s.name) {
                o.garbageShape = s.shape;
                return true;
            }
        }
        return false;
    } else if (a == "--late-prompt") {
        // Splits at the last colon, so the command may hold colons itself: "a:b:50" is the command
        // "a:b" and 50 ms. An empty command is refused, since Board reads it as the option not
        // being set.
        const size_t colon = v.rfind(':');
        if (colon == std::string::npos || colon == 0) return false;
        o.latePromptCommand = v.substr(0, colon);
        return Real(v.substr(colon + 1), o.latePromptMs) && o.latePromptMs >= 0;
    } else if (a == "--banner-lines") {
        return Whole(v, o.banner);
    } else if (a == "--cut-after") {
        // Zero is allowed and cuts as the stream starts; Board takes a negative time as no cut at
        // all.
        return Real(v, o.cutAfter) && o.cutAfter >= 0;
    } else if (a == "--hangup-after" || a == "--hangup-in-stream") {
        // Both options write the same two fields, so they cannot be combined: the later one sets
        // both the time and what it counts from.
        o.hangupFrom = a == "--hangup-after" ? CountFrom::Open : CountFrom::Stream;
        return Real(v, o.hangupAfter) && !(o.hangupAfter < 0);
    } else if (a == "--hangup-on") {
        o.hangupOn = v;
        return !v.empty();
    } else if (a == "--power-off") {
        // "5:2" switches the board off from 5 to 7 seconds after the stream's first start. The
        // length must be above zero, or the span in which Board::Power sees the board as off would
        // be empty.
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return false;
        return Real(v.substr(0, colon), o.powerOffAfter) && !(o.powerOffAfter < 0) &&
               Real(v.substr(colon + 1), o.powerOffFor) && o.powerOffFor > 0;
    } else if (a == "--power-off-at") {
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return false;
        // Commands count from 1, because Byte adds one before it compares; 0 would not match the
        // first command or those after it.
        return Whole(v.substr(0, colon), o.powerOffAtCommand) && o.powerOffAtCommand > 0 &&
               Real(v.substr(colon + 1), o.powerOffAtFor) && o.powerOffAtFor > 0;
    } else if (a == "--refuse") {
        o.refuse = v;
        return !v.empty();
    } else if (a == "--mute" || a == "--mute-in-stream") {
        // As with the hang-up, the two forms share their fields and the later one wins.
        o.muteFrom = a == "--mute" ? CountFrom::Open : CountFrom::Stream;
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return false;
        return Real(v.substr(0, colon), o.muteAfter) && !(o.muteAfter < 0) &&
               Real(v.substr(colon + 1), o.muteFor) && o.muteFor > 0;
    } else if (a == "--burst") {
        // Board divides by this time to find the next hand-over, and takes zero or less as the
        // option being off.
        return Real(v, o.burstMs) && o.burstMs > 0 && o.burstMs <= 1000;
    } else if (a == "--trace") {
        o.trace = v;
    }
    return true;
}

}  // namespace

// Parts joined by '+'; a '+' inside a number (1e+3) is followed by a digit, never a letter.
bool ParseSignal(const std::string& text, std::vector<Signal>& parts) {
    // Cleared first, so a second --signal replaces the earlier sum and does not add to it.
    parts.clear();
    size_t from = 0;
    // Runs one past the last character, so that the end of the text closes the last part as a '+'
    // would.
    for (size_t i = 0; i <= text.size(); ++i) {
        // In "dc:5+noise:1e+3" the first '+' stands before a letter and splits; the second stands
        // before a digit and stays in the number, which gives dc 5 and noise 1000. "dc:5+3" is not
        // split, and ParseOneSignal refuses it for what follows the 5.
        if (i < text.size() && !(text[i] == '+' && i + 1 < text.size() &&
                                 std::isalpha(static_cast<unsigned char>(text[i + 1]))))
            continue;
        Signal s;
        // The parts read before the bad one stay in the list; a caller has to go by the result.
        if (!ParseOneSignal(text.substr(from, i - from), s)) return false;
        parts.push_back(s);
        from = i + 1;
    }
    return true;
}

// args starts at the first option: a program name in front would be reported as an unknown option.
ParseResult ParseArgs(const std::vector<std::string>& args, Options& o) {
    // These lists decide whether the next argument is used up as a value; what it means is up to
    // Value. A name known to Value alone ends as an unknown option, and one listed here alone has
    // its value accepted and dropped.
    static const char* const kWithValue[] = {"--link",
                                             "--rate",
                                             "--signal",
                                             "--start",
                                             "--version",
                                             "--seed",
                                             "--garbage-every",
                                             "--garbage-shape",
                                             "--late-prompt",
                                             "--banner",
                                             "--cut-after",
                                             "--hangup-after",
                                             "--hangup-on",
                                             "--power-off",
                                             "--mute",
                                             "--burst",
                                             "--trace",
                                             "--banner-lines",
                                             "--hangup-in-stream",
                                             "--mute-in-stream"};
    // The faults of a set-up.
    static const char* const kFaultsWithValue[] = {"--power-off-at", "--refuse"};
    ParseResult result;
    // Kept apart from result, so that a fault found earlier does not hide the request.
    bool help = false, version = false;
    for (size_t i = 0; i < args.size() && !help; ++i) {
        // The order of the branches matters. Once a fault is found, values are no longer skipped,
        // so each later argument is looked at by itself: in "--foo --link --help" the last one
        // asks for help, while without --foo it would be the link's path.
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version" && (i + 1 >= args.size() || args[i + 1].rfind("-", 0) == 0)) {
            // With a value, the banner's older name.
            version = true;
        } else if (result.outcome == ParseResult::Bad) {
            // The first fault counts; --help or --version after it still answers.
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--no-prompt") {
            o.noPrompt = true;
        } else if (a == "--no-lf") {
            o.noLf = true;
        } else if (a == "--keep-streaming") {
            o.keepStreaming = true;
        } else if (a == "--streaming-at-open") {
            o.streamingAtOpen = true;
        } else if (a == "--trace-monotonic") {
            o.traceMonotonic = true;
        } else if (a == "--no-banner") {
            o.noBanner = true;
        } else if (a == "--prompt-ahead" || a == "--no-prompt-ahead") {
            // Of the two the later one counts, so a default put in front can be undone.
            o.promptAhead = a == "--prompt-ahead";
        } else if (std::find(std::begin(kWithValue), std::end(kWithValue), a) !=
                       std::end(kWithValue) ||
                   std::find(std::begin(kFaultsWithValue), std::end(kFaultsWithValue), a) !=
                       std::end(kFaultsWithValue)) {
            // A value is missing only at the end of the list; an argument that begins with '-' is
            // taken as the value.
            if (i + 1 >= args.size()) {
                result = {ParseResult::Bad, a + ": missing value"};
                continue;
            }
            // Steps over the value, so the loop does not read it as an option.
            const std::string& v = args[++i];
            if (!Value(a, v, o)) result = {ParseResult::Bad, a + ": bad value \"" + v + "\""};
        } else {
            result = {ParseResult::Bad, "unknown option " + a};
        }
    }
    // Help goes before the version, and both before a fault; neither carries a message.
    if (help) return {ParseResult::Help, {}};
    if (version) return {ParseResult::Version, {}};
    // After a fault the message names the option, as in --rate: bad value "0".
    return result;
}

}  // namespace boardsim
