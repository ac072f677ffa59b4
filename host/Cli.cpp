/*
 * Turns the arguments after the program's name into one CommandLine, and makes the help and
 * version texts. ParseCommandLine builds a Parser, whose constructor splits --opt=value and whose
 * Parse walks the tokens, handing each to Option or Argument; Option passes a single value on to
 * Value, and Finish checks what the command needs as a whole. Bad keeps the first error in line_,
 * and the walk goes on after it so that a later --help is still found. kCommands supplies the
 * accepted command names and their help, while TakesOf holds what each command accepts, so the two
 * must agree.
 */
#include "host/Cli.h"

#include <algorithm>

#include "exchange/ModeByte.h"
#include "platform/Termination.h"

namespace host {
namespace {

struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* text;  // lines of the description
};

// Find accepts just the names in this table, so an entry here is what makes a word a command. Each
// text must end in a line end, because Indented drops whatever follows the last one; @STOP@ is
// filled in by HelpText.
constexpr CommandHelp kCommands[] = {
    {"info", "info",
     "print the block's header: signature, version, attach count,\n"
     "mode bytes, ring counts, input word; and how many drivers and\n"
     "hosts use the block now\n"},
    {"record", "record [--seconds S] [--csv FILE|-] [--plot FILE.png]",
     "drop what earlier hosts left in the ring, set the mode byte to 2\n"
     "(acquire), take the values of channel 0 every 5 ms into FILE\n"
     "(default pirax-YYYYMMDD-HHMMSS.csv in the current folder; - is\n"
     "standard output, the messages then go to standard error) and\n"
     "draw them into FILE.png; ends S seconds after the first value\n"
     "(waiting up to 10 s for it while the driver initialises), on\n"
     "@STOP@, when the driver's block goes away, when the CSV\n"
     "cannot be written or its reader has gone (a closed pipe); then\n"
     "sets the mode byte to 1 (stop), takes what comes until the driver\n"
     "has seen it and prints a summary; on a terminal it rewrites a\n"
     "status line once a second (elapsed, values, values/s, last value);\n"
     "every take's rows reach the file at once\n"},
    {"mode", "mode stop|acquire|LETTER",
     "write the mode byte of channel 0: stop 1, acquire 2, or a board\n"
     "command letter X x Y y W w Z z S s T t U u V v (codes 3..18); it\n"
     "waits until the driver has taken a command written before, and\n"
     "after a stop until the driver has seen it\n"},
    {"view", "view [--seconds-shown S] [--csv FILE|-]",
     "a window that sets the mode byte to 2, takes the values as record\n"
     "does (into FILE too) and draws the last S seconds (default 10),\n"
     "with a status line and buttons for the mode byte; it stays when\n"
     "the driver's block goes away; closing it sets the mode byte to 1\n"},
    {"plot", "plot CSV PNG",
     "draw a recorded CSV into a PNG (also CSVs of the older form\n"
     "sample,time_s,value_mV); a last line cut short is left out and a\n"
     "time that goes back is kept, each with a warning\n"},
};

constexpr const char* kDefaultRun =
    "record into pirax-YYYYMMDD-HHMMSS.csv and .png in the current\n"
    "folder until the driver's block goes away or @STOP@\n"
    "(how the driver starts its host); with a display it shows the\n"
    "view window while it records, unless PIRAX_NO_VIEW is set\n";

constexpr const char* kCommonOptions =
    "Options (before or after the command):\n"
    "  --instance 0|1           which driver's block (default 0)\n"
    "  --names MAP MUTEX        other object names than the instance's (tests, other builds)\n"
    "  --help                   this text (COMMAND --help: that command's)\n"
    "  --version                the recorder's version\n";

constexpr const char* kFooter =
    "The CSV: a comment line (# pirax-host VERSION block MAP instance N signature \"...\" started\n"
    "TIME), then sample,time_s,value_mV,flag; flag is empty, repeat (equal to the value before: a\n"
    "second copy of the slot rule or a held reading) or held (the same for more than a second).\n"
    "The block \"goes away\" when no driver holds its mark MAP.drivers any more, whatever other\n"
    "hosts still hold (see docs/exchange.md).\n"
    "A block that is not this user's own (another user's, open to others) is refused.\n"
    "Exit codes: 0 done (also on @STOP@, and when the driver ends the default run, a\n"
    "view or a record without --seconds),\n"
    "1 wrong usage, 2 the block does not exist or cannot be opened (or was refused), 3 a file\n"
    "could not be written or read (a CSV or PNG path is refused before recording starts), 4 a\n"
    "recording got no value at all (the reason follows), 5 the CSV could not be written while\n"
    "recording (the disk is full: the summary says how many values reached it), 6 the driver\n"
    "ended before a record's --seconds were up, 7 the reader of the CSV on standard output\n"
    "went away (a closed pipe, as in record --csv - | head).\n";

// The description's lines, each indented by `indent`.
std::string Indented(const char* text, size_t indent) {
    // A line is put out when its line end is met, so text after the last line end never reaches
    // the result.
    std::string out, line;
    for (const char* p = text; *p; ++p) {
        line += *p;
        if (*p == '\n') {
            out += std::string(indent, ' ') + line;
            line.clear();
        }
    }
    return out;
}

const CommandHelp* Find(const std::string& name) {
    for (const CommandHelp& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// What each command takes after it: options with one value, and how many plain arguments.
struct Takes {
    std::vector<std::string> options;
    size_t arguments = 0;
};

Takes TakesOf(const std::string& command) {
    if (command == "record") return {{"--seconds", "--csv", "--plot"}, 0};
    if (command == "view") return {{"--seconds-shown", "--csv"}, 0};
    if (command == "mode") return {{}, 1};
    if (command == "plot") return {{}, 2};
    return {};
}

class Parser {
  public:
    // The split is at the first = so that a value may hold more of them: --csv=a=b.csv becomes
    // --csv and a=b.csv. --csv= gives an empty value, which Value refuses. caps is kept by
    // reference and must outlive the parser.
    Parser(const std::vector<std::string>& args, const Capabilities& caps) : caps_(caps) {
        // "--opt=value" is "--opt value".
        for (const std::string& a : args) {
            const size_t eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                args_.push_back(a.substr(0, eq));
                args_.push_back(a.substr(eq + 1));
            } else {
                args_.push_back(a);
            }
        }
    }
    CommandLine Parse();

  private:
    // The first error stays, since later ones can follow from it: after an unknown option, its
    // value is read as a plain word. The result is false in both cases, so that a check can end
    // with return Bad(...).
    bool Bad(const std::string& what) {
        if (line_.action != CommandLine::Bad) {
            line_.action = CommandLine::Bad;
            line_.error = what;
        }
        return false;
    }
    bool Option(const std::string& a, size_t& i);
    bool Value(const std::string& a, const std::string& v);
    bool Argument(const std::string& a);
    bool Finish();

    const Capabilities& caps_;
    std::vector<std::string> args_;
    CommandLine line_;
    std::vector<std::string> plain_;  // the command's own arguments
    bool help_ = false, version_ = false, commandSeen_ = false;
    int instance_ = 0;
};

// Option has already checked that the command takes a, so no branch here asks for the command; a
// name without a branch would pass as true without being stored.
bool Parser::Value(const std::string& a, const std::string& v) {
    if (a == "--instance") {
        if (v != "0" && v != "1") return Bad("--instance takes 0 or 1, not \"" + v + "\"");
        instance_ = v[0] - '0';
    } else if (a == "--seconds") {
        if (!ParseSeconds(v, line_.seconds))
            return Bad("--seconds takes a number of seconds above 0, not \"" + v + "\"");
    } else if (a == "--seconds-shown") {
        if (!ParseSeconds(v, line_.secondsShown))
            return Bad("--seconds-shown takes a number of seconds above 0, not \"" + v + "\"");
    } else if (a == "--csv") {
        if (v.empty()) return Bad("--csv takes a file name or -");
        line_.csv = v;
    } else if (a == "--plot") {
        if (caps_.noPlot) return Bad(caps_.noPlot);
        if (v.empty()) return Bad("--plot takes a file name");
        line_.png = v;
    }
    return true;
}

// i is the option's place and is moved onto the last value read, so that Parse's loop goes on
// behind it; when a value is missing it stays. The option is judged by the command met so far:
// record --csv a.csv is taken, while --csv a.csv record is refused as not for the default run.
bool Parser::Option(const std::string& a, size_t& i) {
    const std::string cmd = line_.command;
    const Takes takes = TakesOf(cmd);
    const bool own =
        std::find(takes.options.begin(), takes.options.end(), a) != takes.options.end();
    if (a == "--names") {
        if (i + 2 >= args_.size()) return Bad("--names takes a mapping name and a mutex name");
        line_.o.map = args_[++i];
        line_.o.mutex = args_[++i];
        line_.names = true;
        return true;
    }
    // --instance goes with every command. For the rest, the search through the commands only
    // chooses the message: --plot after view is known but not taken there, --foo is unknown.
    if (a != "--instance" && !own) {
        for (const CommandHelp& c : kCommands)
            for (const std::string& o : TakesOf(c.name).options)
                if (o == a)
                    return Bad((cmd.empty() ? std::string("the default run") : cmd) +
                               " does not take " + a);
        return Bad("unknown option " + a);
    }
    // --help and --version are not swallowed as a value: in record --csv --help the option is
    // refused, i stays, and Parse meets --help next and answers it. Other tokens are passed on as
    // they are, which lets --csv - through.
    if (i + 1 >= args_.size() || args_[i + 1] == "--help" || args_[i + 1] == "--version")
        return Bad(a + " needs a value");
    return Value(a, args_[++i]);
}

bool Parser::Argument(const std::string& a) {
    if (!commandSeen_) {
        // Set before the lookup, so that after an unknown word the next one is not tried as a
        // command.
        commandSeen_ = true;
        if (!Find(a)) return Bad("unknown command " + a);
        line_.command = a;
        return true;
    }
    // plain_ holds the words taken before this one, so plot accepts at sizes 0 and 1 and refuses a
    // third word, while record refuses its first.
    if (plain_.size() >= TakesOf(line_.command).arguments)
        return Bad(line_.command + " does not take the argument " + a);
    plain_.push_back(a);
    return true;
}

// Runs after the last token, since only then is the number of plain arguments known. Argument has
// already refused too many, so what is left to find here is too few.
bool Parser::Finish() {
    const std::string& cmd = line_.command;
    if (cmd == "plot" && caps_.noPlot) return Bad(caps_.noPlot);
    if (cmd == "view" && caps_.noView) return Bad(caps_.noView);
    if (cmd == "plot") {
        if (plain_.size() != 2) return Bad("plot takes a CSV file and a PNG file");
        line_.plotCsv = plain_[0];
        line_.plotPng = plain_[1];
    } else if (cmd == "mode") {
        const auto code = plain_.size() == 1 ? modebyte::FromWord(plain_[0]) : std::nullopt;
        if (!code)
            return Bad("mode takes stop, acquire or one of the letters " + modebyte::LetterList());
        line_.mode = *code;
    }
    return true;
}

CommandLine Parser::Parse() {
    for (size_t i = 0; i < args_.size(); ++i) {
        // a is bound to the element, not to i, so it still names the option after Option has moved
        // i; args_ does not change during the walk.
        const std::string& a = args_[i];
        if (a == "--help" || a == "-h") {
            help_ = true;
        } else if (a == "--version") {
            version_ = true;
        } else if (a.size() > 1 && a[0] == '-') {
            Option(a, i);
        } else {
            Argument(a);
        }
    }
    if (line_.action != CommandLine::Bad) Finish();
    // --help and --version answer whatever else the line holds.
    if (help_ || version_) {
        // With both given, help wins. An error found before is dropped, so record --bogus --help
        // shows record's help.
        line_.action = help_ ? CommandLine::Help : CommandLine::Version;
        line_.error.clear();
        if (!Find(line_.command)) line_.command.clear();
        return line_;
    }
    if (line_.action == CommandLine::Bad) {
        line_.error +=
            " (see pirax-host " + (line_.command.empty() ? "" : line_.command + " ") + "--help)";
        return line_;
    }
    // --names wins over --instance in either order, because the instance's names are filled in
    // only here, after the walk.
    if (!line_.names) {
        line_.o.map = InstanceNames(instance_).Map;
        line_.o.mutex = InstanceNames(instance_).Mutex;
    }
    // The instance is worked out back from the names, so --names with exactly the two names of
    // instance 1 gives 1; a pair that matches neither instance, or mixes the two, leaves -1.
    line_.o.instance = -1;
    for (int k = 0; k < 2; ++k)
        if (line_.o.map == InstanceNames(k).Map && line_.o.mutex == InstanceNames(k).Mutex)
            line_.o.instance = k;
    line_.o.command = line_.command;
    return line_;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const Capabilities& caps) {
    return Parser(args, caps).Parse();
}

std::string HelpText(const std::string& command, const Capabilities& caps) {
    std::string text;
    if (const CommandHelp* c = Find(command)) {
        text = std::string("Usage: pirax-host [--instance 0|1] [--names MAP MUTEX] ") +
               c->synopsis + "\n\n" + Indented(c->text, 2) + "\n" + kCommonOptions + "\n" + kFooter;
    } else {
        text =
            "Usage: pirax-host [--instance 0|1] [--names MAP MUTEX] [COMMAND]\n\n"
            "A host program for the Pirax driver's shared block (instance 0: Pirax, 1: Pirax_1).\n"
            "\nCommands:\n";
        for (const CommandHelp& h : kCommands) {
            const std::string synopsis = h.synopsis;
            // The description starts in column 27: two spaces, then the synopsis filled up to 25.
            // A synopsis of 24 characters, as mode's, keeps one space; from 25 on it stands on its
            // own line. substr(27) takes off the first line's indent, whose place the synopsis has
            // filled.
            const std::string body = Indented(h.text, 27);
            if (synopsis.size() < 25)
                text += "  " + synopsis + std::string(25 - synopsis.size(), ' ') + body.substr(27);
            else
                text += "  " + synopsis + "\n" + body;
        }
        text += "  (none)                   " + Indented(kDefaultRun, 27).substr(27) + "\n" +
                kCommonOptions + "\n" + kFooter;
    }
    // How a stop is asked for where the program runs.
    for (size_t at; (at = text.find("@STOP@")) != std::string::npos;)
        text.replace(at, 6, platform::TerminationRequestWords());
    if (caps.noPlot)
        text += std::string("\nNote: ") + caps.noPlot +
                " (--plot, plot and the default run's PNG are left out).\n";
    if (caps.noView) text += std::string("Note: ") + caps.noView + " (view is left out).\n";
    return text;
}

std::string VersionText() {
    return std::string("pirax-host ") + Version() + "\n";
}

}  // namespace host
