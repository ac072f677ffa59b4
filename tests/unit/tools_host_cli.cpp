// pirax-host's command line as parsed (every command with --help and --version after it, options
// in any order, the one line that names what is wrong), the CSV read back from what a user or a
// cut recording leaves, and the CSV written row by row until the system refuses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exchange/ModeByte.h"
#include "exchange/SMem.h"
#include "host/Cli.h"
#include "host/Csv.h"
#include "support/Child.h"
#include "support/Names.h"

namespace {

namespace fs = std::filesystem;
using host::CommandLine;

// Checks the host's command line, its mode byte codes, and the CSV files it reads and writes,
// mostly through tables of cases. ParseCommandLine gets the arguments and what the build can do,
// and its result is judged by the action, the fields set and the one error line. The reader either
// refuses a file with an error or keeps its rows and adds warnings. The writer is taken through
// Open, Header, Row and Flush, and its row count is read after the flush because rows wait in
// memory until then.
const host::Capabilities kFull{};
// These texts are the reasons themselves: the parser returns them when --plot or view is asked
// for, and the help repeats the first as a note.
const host::Capabilities kBare{"this build draws no plot", "this build has no view"};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ToolsHostCli, HelpAndVersionAnswerAfterEveryCommand) {
    // The empty name stands for the default run: no command is pushed, so the flag becomes the
    // first argument.
    for (const std::string cmd : {"", "info", "record", "mode", "view", "plot"}) {
        for (const std::string flag : {"--help", "-h", "--version"}) {
            std::vector<std::string> args;
            if (!cmd.empty()) args.push_back(cmd);
            args.push_back(flag);
            SCOPED_TRACE(cmd + " " + flag);
            const CommandLine line = host::ParseCommandLine(args, kFull);
            EXPECT_EQ(line.action, flag == "--version" ? CommandLine::Version : CommandLine::Help);
            // The command is kept even when only help is asked for, so that the right help text
            // can be chosen.
            EXPECT_EQ(line.command, cmd);
            EXPECT_TRUE(line.error.empty()) << line.error;
        }
        // Its own help names its synopsis; the program's lists every command.
        const std::string help = host::HelpText(cmd, kFull);
        EXPECT_TRUE(Has(help, "Usage: pirax-host")) << help;
        EXPECT_TRUE(Has(help, "Exit codes:")) << help;
        if (!cmd.empty()) {
            // The bracket ties the name to the synopsis, where it follows the options; a mention
            // elsewhere in the help would not do.
            EXPECT_TRUE(Has(help, "] " + cmd)) << help;
        }
    }
    EXPECT_TRUE(Has(host::HelpText("", kFull), "  plot CSV PNG"));
    EXPECT_TRUE(Has(host::VersionText(), "pirax-host " + std::string(host::Version())));
    // Also after a wrong option, and what a missing value would take.
    EXPECT_EQ(host::ParseCommandLine({"record", "--frob", "--help"}, kFull).action,
              CommandLine::Help);
    // --csv wants a value, yet the --version behind it is taken as an option and not as a file
    // name.
    EXPECT_EQ(host::ParseCommandLine({"record", "--csv", "--version"}, kFull).action,
              CommandLine::Version);
}

TEST(ToolsHostCli, TakesWhatEachCommandTakesInAnyOrder) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const CommandLine&)> check;
    };
    // Options may stand before or after the command, and a value may follow as the next argument
    // or after an equals sign.
    const Case cases[] = {
        {{},
         [](const CommandLine& l) { return l.command.empty() && l.o.map == InstanceNames(0).Map; }},
        {{"info", "--instance", "1"},
         [](const CommandLine& l) {
             // One instance number sets the mapping and the mutex together, so the two names
             // cannot come from different instances.
             return l.command == "info" && l.o.map == InstanceNames(1).Map &&
                    l.o.mutex == InstanceNames(1).Mutex && l.o.instance == 1;
         }},
        {{"--instance", "1", "info"}, [](const CommandLine& l) { return l.o.instance == 1; }},
        {{"record", "--plot", "p.png", "--seconds", "2.5", "--csv", "-"},
         [](const CommandLine& l) {
             return l.command == "record" && l.png == "p.png" && l.seconds == 2.5 && l.csv == "-";
         }},
        {{"record", "--csv=a.csv", "--seconds=3", "--instance=1"},
         [](const CommandLine& l) {
             return l.csv == "a.csv" && l.seconds == 3 && l.o.instance == 1;
         }},
        {{"view", "--csv", "v.csv", "--instance", "1", "--seconds-shown", "4"},
         [](const CommandLine& l) {
             return l.command == "view" && l.csv == "v.csv" && l.secondsShown == 4 &&
                    l.o.map == InstanceNames(1).Map;
         }},
        {{"mode", "w"}, [](const CommandLine& l) { return l.mode == 8; }},
        {{"--names", "M", "X", "mode", "stop"},
         [](const CommandLine& l) {
             // --names takes the two arguments after it and leaves the instance at -1, since names
             // given by hand belong to no number. The command is still found behind them.
             return l.mode == 1 && l.o.map == "M" && l.o.mutex == "X" && l.o.instance == -1;
         }},
        {{"plot", "a.csv", "b.png"},
         [](const CommandLine& l) { return l.plotCsv == "a.csv" && l.plotPng == "b.png"; }},
    };
    for (const Case& c : cases) {
        const CommandLine line = host::ParseCommandLine(c.args, kFull);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(line.action, CommandLine::Run) << line.error;
        EXPECT_TRUE(c.check(line));
    }
}

TEST(ToolsHostCli, AWrongOptionOrArgumentIsOneLineThatNamesItAndPointsToHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
        const char* help;  // the --help it points to
    };
    // The help pointed to is that of the command, even when the wrong value comes before it:
    // "--instance 2 info" leads to the help of info. A number must be valid as a whole, so "5s" is
    // refused and not read as 5.
    const Case cases[] = {
        {{"--frob"}, "unknown option --frob", "pirax-host --help"},
        {{"record", "--frob"}, "unknown option --frob", "pirax-host record --help"},
        {{"info", "--seconds", "3"}, "info does not take --seconds", "pirax-host info --help"},
        {{"info", "extra"}, "info does not take the argument extra", "info --help"},
        {{"view", "--plot", "x.png"}, "view does not take --plot", "view --help"},
        {{"--seconds", "3"}, "the default run does not take --seconds", "pirax-host --help"},
        {{"record", "--seconds"}, "--seconds needs a value", "record --help"},
        {{"record", "--seconds", "0"},
         "--seconds takes a number of seconds above 0, not \"0\"",
         "record --help"},
        {{"record", "--seconds", "5s"}, "not \"5s\"", "record --help"},
        {{"--instance", "2", "info"}, "--instance takes 0 or 1, not \"2\"", "info --help"},
        {{"--names", "M"}, "--names takes a mapping name and a mutex name", "--help"},
        {{"mode"}, "mode takes stop, acquire or one of the letters X x Y y", "mode --help"},
        {{"mode", "q"}, "mode takes stop", "mode --help"},
        {{"mode", "stop", "acquire"}, "mode does not take the argument acquire", "mode --help"},
        {{"plot", "a.csv"}, "plot takes a CSV file and a PNG file", "plot --help"},
        {{"frob"}, "unknown command frob", "pirax-host --help"},
    };
    for (const Case& c : cases) {
        const CommandLine line = host::ParseCommandLine(c.args, kFull);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(line.action, CommandLine::Bad);
        EXPECT_TRUE(Has(line.error, c.says)) << line.error;
        // The two parts are looked for separately because some cases give only the end of the help
        // command.
        EXPECT_TRUE(Has(line.error, "(see ") && Has(line.error, c.help)) << line.error;
        EXPECT_FALSE(Has(line.error, "\n")) << line.error;
    }
    // A build without the plot or the view refuses them by its reason.
    EXPECT_TRUE(Has(host::ParseCommandLine({"record", "--plot", "p.png"}, kBare).error,
                    "this build draws no plot"));
    EXPECT_TRUE(Has(host::ParseCommandLine({"view"}, kBare).error, "this build has no view"));
    EXPECT_TRUE(Has(host::HelpText("", kBare), "Note: this build draws no plot"));
}

TEST(ToolsHostModeByte, CodesLettersAndNamesFromOnePlace) {
    EXPECT_EQ(modebyte::FromWord("stop"), modebyte::kStop);
    EXPECT_EQ(modebyte::FromWord("acquire"), modebyte::kAcquire);
    // Takes each code to its letter and back, so two codes sharing one letter would fail here.
    for (uint8_t code = 3; code <= 18; ++code) {
        const char letter = modebyte::Letter(code);
        EXPECT_EQ(modebyte::FromWord(std::string(1, letter)), code);
        EXPECT_EQ(modebyte::Name(code),
                  std::to_string(code) + " (board command " + std::string(1, letter) + ")");
        EXPECT_TRUE(modebyte::HostMayWrite(code));
    }
    // Pins both ends of the letter range, 3 as X and 18 as v, which the round trip alone would not
    // notice if they moved.
    EXPECT_EQ(std::string(1, modebyte::Letter(3)) + modebyte::Letter(18), "Xv");
    // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
    // character.
    for (const uint8_t code : {0, 19, 127}) EXPECT_FALSE(modebyte::HostMayWrite(code)) << int(code);
    // Past the last letter the answer is a NUL character, so a caller must check it before putting
    // it into text.
    EXPECT_EQ(modebyte::Letter(19), '\0');
    // The top bit is not part of the code: 0x82 without 0x80 leaves 2.
    EXPECT_EQ(modebyte::Code(0x82), 2);
    EXPECT_FALSE(modebyte::FromWord("XX"));
    EXPECT_FALSE(modebyte::FromWord(""));
    EXPECT_EQ(modebyte::Name(1), "1 (stop)");
    // A code with neither a word nor a letter is shown as its bare number.
    EXPECT_EQ(modebyte::Name(40), "40");
}

class ToolsHostCsvFiles : public ::testing::Test {
  protected:
    fs::path dir = fs::path(::testing::TempDir()) / testsupport::UniqueName("tools_host_cli_");
    ToolsHostCsvFiles() { fs::create_directories(dir); }
    ~ToolsHostCsvFiles() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        // Written in binary so that line ends, and a missing one at the end of the file, stay as
        // the test gave them.
        std::ofstream((dir / name).string(), std::ios::binary) << text;
        return (dir / name).string();
    }
};

constexpr const char* kHead = "# pirax-host 3.12 block Qdxmem\nsample,time_s,value_mV,flag\n";

// What is no recording is refused with the file's name and the reason.
TEST_F(ToolsHostCsvFiles, WhatIsNoRecordingIsRefusedWithTheFileAndTheReason) {
    // A directory with a CSV's name. On POSIX systems it can be opened for reading and only the
    // read fails, so a check of the open alone would miss it.
    fs::create_directories(dir / "d.csv");
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {(dir / "d.csv").string(), "d.csv: Is a directory"},
        {(dir / "missing.csv").string(), "missing.csv: No such file or directory"},
        {Write("empty.csv", ""), "empty.csv: an empty file, no recording"},
        {Write("comment.csv", "# only a comment\n"), "comment.csv: no header"},
        {Write("numbers.csv", "1,0.1,2.0,\n2,0.2,2.0,\n"), "numbers.csv:1: no header"},
        {Write("text.csv", "hello world\n"), "text.csv:1: no header"},
    };
    for (const Case& c : cases) {
        host::Recording rec;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_FALSE(host::ReadCsv(c.path, rec, error, warnings)) << c.path;
        EXPECT_TRUE(Has(error, c.says)) << error;
    }
}

TEST_F(ToolsHostCsvFiles, ALastLineCutShortIsDroppedWithOneWarningNamingIt) {
    struct Case {
        const char* tail;  // after two whole rows
        size_t values;
        const char* warns;  // empty: no warning
    };
    // The second tail has all its fields and is still dropped: without a line end, an empty flag
    // cannot be told from the start of a flag that was cut off.
    const Case cases[] = {
        {"3,0.030000,1.2", 2,
         "the last line has no line end (cut short?) and is left out: "
         "3,0.030000,1.2"},
        {"3,0.030000,1.500000,", 2, "the last line has no line end"},
        {"3,0.03", 2, "left out: 3,0.03"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        const std::string path =
            Write("cut.csv", std::string(kHead) + "1,0.010000,1.0,\n2,0.020000,1.1,\n" + c.tail);
        host::Recording rec;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(host::ReadCsv(path, rec, error, warnings)) << error;
        EXPECT_EQ(rec.Time.size(), c.values) << c.tail;
        if (*c.warns) {
            ASSERT_EQ(warnings.size(), 1u) << c.tail;
            EXPECT_TRUE(Has(warnings[0], "cut.csv:5: ") && Has(warnings[0], c.warns))
                << warnings[0];
        } else {
            // The message is evaluated only when the check fails, and then there is a first
            // warning to print.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
    }
}

TEST_F(ToolsHostCsvFiles, ATimeThatGoesBackIsKeptWithAWarningNamingItsLine) {
    std::string text = kHead;
    text += "1,0.5,1.0,\n2,0.4,1.1,\n3,0.6,1.2,\n";
    for (int i = 0; i < 6; ++i)
        text += std::to_string(4 + i) + ",0.0" + std::to_string(9 - i) + ",1.0,\n";
    host::Recording rec;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(host::ReadCsv(Write("back.csv", text), rec, error, warnings)) << error;
    // A step back in time costs no row: all nine are kept, in the order of the file.
    EXPECT_EQ(rec.Time.size(), 9u);
    // The first three by their lines, then how many more.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(Has(warnings[0], "back.csv:4: the time goes back, from 0.500000 to 0.400000 s"))
        << warnings[0];
    EXPECT_TRUE(Has(warnings[1], "back.csv:6:")) << warnings[1];
    EXPECT_TRUE(Has(warnings[3], "in 4 more lines")) << warnings[3];
}

TEST_F(ToolsHostCsvFiles, TheWriterPutsWholeRowsAndSaysHowManyUntilTheSystemRefuses) {
    const std::string path = (dir / "w.csv").string();
    host::CsvWriter w;
    ASSERT_TRUE(w.Open(path)) << w.Error();
    w.Header("# comment");
    w.Row(1, 0.01, 1.5, trace::Flag::None);
    w.Row(2, 0.02, 1.5, trace::Flag::Repeat);
    // Nothing reaches the file before the take's flush; then all of it.
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_TRUE(w.Flush());
    std::string text = testsupport::ReadFile(path);
    // Without this the comparison would fail where the writer ends its lines with CR LF.
    std::erase(text, '\r');  // the system's line ends (Windows: CR LF)
    EXPECT_EQ(text,
              "# comment\nsample,time_s,value_mV,flag\n1,0.010000,1.500000,\n"
              "2,0.020000,1.500000,repeat\n");
    // Counts rows of values only; the comment and the column names are not in it.
    EXPECT_EQ(w.RowsWritten(), 2u);
    EXPECT_TRUE(w.Close());

    host::CsvWriter none;
    // The parent directory does not exist and Open does not create it, so the system's reason
    // comes back with the path.
    EXPECT_FALSE(none.Open((dir / "no" / "such.csv").string()));
    EXPECT_TRUE(Has(none.Error(), "such.csv: No such file or directory")) << none.Error();
    EXPECT_TRUE(Has(host::CheckWritable((dir / "no" / "p.png").string()),
                    "cannot write " + (dir / "no" / "p.png").string() + ": No such file"));
    EXPECT_TRUE(Has(host::CheckWritable(dir.string()), "Is a directory"));
    // An empty text means the file can be written. The file was not there before, so the check
    // must not leave one.
    EXPECT_EQ(host::CheckWritable((dir / "fresh.png").string()), "");
    EXPECT_FALSE(fs::exists(dir / "fresh.png")) << "the check leaves nothing behind";
}

// A device that is always full: the first write fails with the system's reason.
TEST(ToolsHostCsvWriter, AFullDeviceFailsTheFirstFlushWithItsReason) {
    // The device exists on Linux but not on every system; elsewhere the test is skipped, not
    // failed.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    host::CsvWriter w;
    // Opening the full device succeeds; the system refuses only when bytes are written, so the
    // error cannot show before Flush.
    ASSERT_TRUE(w.Open("/dev/full")) << w.Error();
    w.Header("# comment");
    w.Row(1, 0.01, 1.5, trace::Flag::None);
    EXPECT_FALSE(w.Flush());
    EXPECT_TRUE(w.Failed());
    EXPECT_EQ(w.Error(), "cannot write /dev/full: No space left on device");
    // A row counts once it is written, not when it is handed over, so the failed flush leaves the
    // count at 0.
    EXPECT_EQ(w.RowsWritten(), 0u);
    // Row may still be called after a failure, but the failure lasts: the next Flush returns false
    // as well.
    w.Row(2, 0.02, 1.5, trace::Flag::None);
    EXPECT_FALSE(w.Flush()) << "nothing more after the first failure";
}

}  // namespace
