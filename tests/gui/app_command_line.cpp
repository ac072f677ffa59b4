// The driver's command line: --help and --version print a short text and end at once, without
// joining a block; only the first argument counts, exactly D turns on the statistics, anything
// else is ignored. Both programs, with their fixed block names.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/PiraxMain.h"
#include "exchange/SMem.h"
#include "support/Child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Program {
    const char* name;
    int instance;
    const char* ini;
};
const Program kPrograms[] = {{"Pirax", 0, "Pirax.Ini"}, {"Pirax_1", 1, "Pirax1.Ini"}};

std::map<std::string, std::string> Offscreen() {
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"PIRAX_COM9", "/nonexistent/pirax-command-line-test"}};
}

TEST(AppCommandLine, OnlyHelpAndVersionAreAnswered) {
    const std::string version =
        "Pirax v3.12s, instance 0: settings Pirax.Ini, block Qdxmem, mutex QdxMtx, signature "
        "\"VantriX 2002 v. 0.99\"\n";
    EXPECT_EQ(CommandLineText("Pirax", 0, "Pirax.Ini", "--version"), version);
    const std::string help = CommandLineText("Pirax", 0, "Pirax.Ini", "--help");
    EXPECT_EQ(help.rfind("Usage: Pirax [D]\n", 0), 0u) << help;
    EXPECT_NE(help.find("Only the first argument counts"), std::string::npos) << help;
    EXPECT_EQ(help.substr(help.size() - version.size()), version);
    for (const char* other : {"", "D", "d", "/D", "-h", "--HELP", "--help=1", "help", "-version"})
        EXPECT_EQ(CommandLineText("Pirax", 0, "Pirax.Ini", other), "") << other;
    EXPECT_NE(CommandLineText("Pirax_1", 1, "Pirax1.Ini", "--version").find("block Qdxmem1"),
              std::string::npos);
}

// While a driver of the instance runs, asking the program joins nothing: the block's attach
// count stays 1. A second argument changes nothing; as a second argument --help is ignored.
TEST(AppCommandLine, HelpAndVersionPrintAndEndWithoutJoiningTheBlock) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const fs::path dir = fs::temp_directory_path() /
                             ("pirax_command_line_" + std::to_string(getpid()) + "_" + p.name);
        fs::create_directories(dir);
        fs::copy_file(fs::path(testsupport::BinDir()) / p.name, dir / p.name,
                      fs::copy_options::overwrite_existing);
        const std::string exe = (dir / p.name).string();
        testsupport::Child driver({exe}, Offscreen(), dir.string(), (dir / "driver.txt").string());
        std::unique_ptr<TSharedMem> block;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                block = std::make_unique<TSharedMem>(SharedNames[p.instance],
                                                     TSharedMem::OpenExisting{});
                return block->Block != nullptr;
            },
            20s))
            << driver.Output();
        ASSERT_EQ(block->GetInfo(1), 1);

        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help"}, {"--version"}, {"--version", "D"}}) {
            SCOPED_TRACE(args[0]);
            std::vector<std::string> argv{exe};
            argv.insert(argv.end(), args.begin(), args.end());
            testsupport::Child asked(argv, Offscreen(), dir.string(), (dir / "asked.txt").string());
            ASSERT_TRUE(asked.WaitExit(10s)) << "it did not end";
            EXPECT_EQ(asked.ExitCode(), 0);
            const std::string out = asked.Output();
            EXPECT_EQ(out, CommandLineText(p.name, p.instance, p.ini, args[0]) +
                               SettingsPathLine((dir / p.ini).string()));
            EXPECT_EQ(block->GetInfo(1), 1) << "it joined the block";
        }
        // As the second argument it is one of the arguments that are ignored: the window runs.
        testsupport::Child second({exe, "x", "--help"}, Offscreen(), dir.string(),
                                  (dir / "second.txt").string());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return block->GetInfo(1) == 2; }, 20s))
            << second.Output();
        EXPECT_TRUE(second.Running());
        second.Signal(SIGTERM);
        EXPECT_TRUE(second.WaitExit(30s));
        driver.Signal(SIGTERM);
        EXPECT_TRUE(driver.WaitExit(30s));
        block.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

}  // namespace
