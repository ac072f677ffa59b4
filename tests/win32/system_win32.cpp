// The whole driver under Wine as a Windows user has it: the window answers every probe while a
// stop waits on a silent board, and the ZIP's folder as unzipped (its Pirax.Ini, the recorder
// beside the driver) starts the recorder. The fixture: support/SystemRun.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "support/DriverRun.h"
#include "support/SystemRun.h"

namespace {

using namespace systemrun;

class SystemWin32 : public SystemRun {};

// A close during a silent board's initialisation: probes with a 1 s limit, one after another,
// until the program has ended; every probe sent before the port was closed is answered: the end
// of the initialisation's step, the end of the thread and the goodbye (its reply time-outs) run
// while the window keeps being served. What comes after the port's close is the window's
// destruction, which under Wine on Xvfb (no window manager) waits 2 s for the withdrawal of a
// visible window that never comes; those probes are told apart and not counted.
TEST_F(SystemWin32, EveryProbeIsAnsweredWhileAStopWaitsOnASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(StartOnASilentBoard());
    HWND w = reinterpret_cast<HWND>(pirax_->Window());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    const auto t0 = std::chrono::steady_clock::now();
    auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    int answered = 0, unanswered = 0, beforeClose = 0;
    double longest = 0;
    std::ostringstream sends;  // when each probe went, how long its answer took
    while (pirax_->Running() && since() < 60) {
        if (GoodbyeThenClose(Trace())) {
            sends << "[port closed] ";
            break;
        }
        DWORD_PTR result = 0;
        SetLastError(0);
        const double sent = since();
        ++beforeClose;
        const bool ok = SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result);
        const DWORD err = GetLastError();
        sends << sent << "+" << since() - sent << (ok ? " " : " fail " + std::to_string(err) + " ");
        if (ok) {
            ++answered;
            longest = std::max(longest, since() - sent);
        } else if (err == ERROR_TIMEOUT && pirax_->Running() && IsWindow(w)) {
            ++unanswered;
        }
        Sleep(100);
    }
    ASSERT_TRUE(pirax_->WaitExit(20s));
    const double seconds = since();
    EXPECT_EQ(pirax_->ExitCode(), 0) << Tail(pirax_->Log());
    EXPECT_EQ(unanswered, 0) << "probes not answered within 1 s\n" << sends.str();
    EXPECT_GE(beforeClose, 10) << "the goodbye of a silent board takes over a second";
    EXPECT_LT(seconds, 10.0);
    std::cerr << "stop on a silent board: " << seconds << " s, " << answered
              << " probes answered, the longest in " << longest << " s\n"
              << sends.str() << "\n";
    // The goodbye still went to the board, and the port was closed.
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
}

// The package's folder as a user unzips it: Pirax.exe, pirax-host.exe and the shipped Pirax.Ini
// side by side, the driver started there. The driver starts the recorder, which records into
// that folder and ends with the driver.
TEST_F(SystemWin32, TheShippedIniStartsTheRecorderBesideTheDriver) {
    const fs::path shipped =
        fs::path(testsupport::BinDir()).parent_path() / "packaging" / "Pirax.Ini";
    ASSERT_TRUE(fs::exists(shipped)) << shipped;
    fs::copy_file(shipped, dir_ / "Pirax.Ini", fs::copy_options::overwrite_existing);
    fs::copy_file(testsupport::ProgramPath("pirax-host"), dir_ / testsupport::HostFile());
    ASSERT_NO_FATAL_FAILURE(StartBoard({}));
    pirax_ = std::make_unique<testsupport::DriverRun>(
        (dir_ / testsupport::DriverFile(0)).string(), dir_.string(),
        (dir_ / "Pirax.exe.out").string(), std::map<std::string, std::string>{});
    ASSERT_TRUE(pirax_->Up()) << Tail(pirax_->Output());
    // The recorder's CSV in the folder, with values in it.
    fs::path csv;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (auto& e : fs::directory_iterator(dir_))
                if (e.path().extension() == ".csv" &&
                    e.path().filename().string().rfind("pirax-", 0) == 0)
                    csv = e.path();
            return !csv.empty() && CsvCount(csv) >= 5;
        },
        60s))
        << "no recording\n"
        << Tail(pirax_->Log());
    const std::vector<int> hosts =
        testsupport::ChildrenNamed(pirax_->Pid(), testsupport::HostFile());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(pirax_->Log().find("Blad startu hosta"), std::string::npos) << Tail(pirax_->Log());
    StopPirax();
    EXPECT_EQ(testsupport::WaitForProcess(hosts[0], 20s), 0) << "the recorder did not end";
}

}  // namespace
