// The host's core without a block: the CSV it reads back (both forms), its first line, and what
// it says when no value came. The time in the first line: tools_host_posix.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/Host.h"
#include "support/Names.h"

namespace {

namespace fs = std::filesystem;
using trace::Flag;

// Checks the host's CSV reader on small files and then two texts the host builds from plain facts.
// The fixture gives each test a directory of its own and removes it with all its files afterwards;
// Write puts a text there and returns the path that ReadCsv is given. A file that is read is
// judged by its times, values or flags, a refused one by the line its error names. The tests of
// the texts need no files.
class ToolsHostCsv : public ::testing::Test {
  protected:
    fs::path dir = fs::path(::testing::TempDir()) / testsupport::UniqueName("tools_host_unit_");
    ToolsHostCsv() { fs::create_directories(dir); }
    ~ToolsHostCsv() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        // Binary mode keeps LF and CR LF just as the test wrote them. The unnamed stream closes at
        // the end of the statement, so the file is complete before its path is returned.
        std::ofstream((dir / name).string(), std::ios::binary) << text;
        return (dir / name).string();
    }
};

TEST_F(ToolsHostCsv, ReadsTheFlaggedFormItsFlagsAsWritten) {
    // The second row ends in CR LF and the others in LF; its flag must still read as repeat,
    // without the CR.
    const std::string path =
        Write("new.csv",
              "# pirax-host 3.12 block Qdxmem instance 0 signature \"x\" started "
              "2026-12-22T09:30:00.123+01:00\n"
              "sample,time_s,value_mV,flag\n"
              "1,0.010000,1.500000,\n2,0.020000,1.500000,repeat\r\n3,1.500000,1.500000,held\n");
    host::Recording rec;
    std::string error;
    ASSERT_TRUE(host::ReadCsv(path, rec, error)) << error;
    EXPECT_EQ(rec.Time, (std::vector<double>{0.01, 0.02, 1.5}));
    EXPECT_EQ(rec.Flag, (std::vector<Flag>{Flag::None, Flag::Repeat, Flag::Held}));
}

// Files of the older form have no flag column: the flags come from the values by the same rule.
TEST_F(ToolsHostCsv, ReadsTheOlderFormAndFlagsItsValues) {
    const std::string path = Write("old.csv",
                                   "sample,time_s,value_mV\n1,0.000,2.0\n2,0.000,2.0\n3,0.500,2.0\n"
                                   "4,1.100,2.0\n5,1.200,3.0\n");
    host::Recording rec;
    std::string error;
    ASSERT_TRUE(host::ReadCsv(path, rec, error)) << error;
    EXPECT_EQ(rec.Value, (std::vector<double>{2, 2, 2, 2, 3}));
    // The value 2.0 first comes at 0 s: its copies at 0 and 0.5 s are repeats, the one at 1.1 s is
    // held, and the change to 3.0 clears the flag.
    EXPECT_EQ(rec.Flag,
              (std::vector<Flag>{Flag::None, Flag::Repeat, Flag::Repeat, Flag::Held, Flag::None}));
}

TEST_F(ToolsHostCsv, RefusesALineOfNeitherForm) {
    for (const char* row : {"2,0.1,2.0,maybe", "2,0.1", "2;0.1;2.0", "2,0.1,2.0,held,x"}) {
        const std::string path =
            Write("bad.csv", std::string("sample,time_s,value_mV,flag\n1,0.0,1.0,\n") + row + "\n");
        host::Recording rec;
        std::string error;
        EXPECT_FALSE(host::ReadCsv(path, rec, error)) << row;
        EXPECT_NE(error.find("bad.csv:3"), std::string::npos) << error;
    }
}

TEST(ToolsHostCore, TheFirstLineNamesTheRun) {
    host::Options o;
    o.map = "Qdxmem1";
    o.instance = 1;
    const std::string line = host::CsvComment(o, "Vantri\"X1", std::chrono::system_clock::now());
    EXPECT_EQ(line.rfind("# pirax-host ", 0), 0u) << line;
    EXPECT_NE(line.find(" block Qdxmem1 instance 1 signature \"Vantri\\\"X1\" started 20"),
              std::string::npos)
        << line;
    // A negative instance stands for none and is printed as a dash.
    o.instance = -1;
    EXPECT_NE(host::CsvComment(o, "", {}).find(" instance - "), std::string::npos);
}

TEST(ToolsHostCore, NoValueSaysWhyFromTheModeByte) {
    struct Case {
        host::NoValueFacts facts;
        const char* says;
    };
    // The first three cases share mode 2, so there the other two facts alone choose the sentence.
    const Case cases[] = {
        {{true, 2, 0}, "the driver ended before it published a value"},
        {{false, 2, 0}, "the driver does not act on the mode byte"},
        {{false, 2, 12}, "another host took all 12 values"},
        {{false, 1, 0}, "set the mode byte to 1 (stop)"},
        {{false, 3, 0}, "holds 3 (board command X), which the driver has not taken"},
        {{false, 0, 0}, "set the mode byte to 0, which asks the driver for nothing"},
    };
    for (const Case& c : cases)
        EXPECT_NE(host::NoValueReason(c.facts).find(c.says), std::string::npos)
            << host::NoValueReason(c.facts);
}

}  // namespace
