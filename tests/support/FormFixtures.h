#pragma once
// Fixtures of the window tests, on the fake and on both real control sets: a settings file beside
// the test program, a shared block of the test's own installed as SharedMem, the command line
// the window reads.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "settings/_PiraxIni.h"
#include "support/Names.h"

namespace formtest {

using testsupport::UniqueName;

// A settings file of a name of its own beside the test program, made the one LoadSettings
// reads; without content no file is written (the defaults). Removed at the end.
class IniBeside {
  public:
    explicit IniBeside(const std::string& content = {}, bool write = true) {
        const std::string name = UniqueName("pirax_form_test_") + ".Ini";
        path_ = std::filesystem::path(platform::ExecutablePath()).parent_path() / name;
        SetIniFileName(name);
        if (write) std::ofstream(path_, std::ios::binary) << content;
    }
    ~IniBeside() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    IniBeside(const IniBeside&) = delete;
    IniBeside& operator=(const IniBeside&) = delete;

  private:
    std::filesystem::path path_;
};

// A shared block with names unique to the test, installed as SharedMem for its life.
class TestBlock {
  public:
    TestBlock()
        : map_(UniqueName("PiraxFormTestM")),
          mutex_(UniqueName("PiraxFormTestX")),
          names_{map_.c_str(), mutex_.c_str(), "Form test 2002 v. 0.99"},
          mem_(std::make_unique<TSharedMem>(names_)),
          saved_(SharedMem) {
        SharedMem = mem_.get();
    }
    ~TestBlock() {
        SharedMem = saved_;
        mem_.reset();
        platform::UnlinkNamedObject(map_);
        platform::UnlinkNamedObject(mutex_);
        platform::UnlinkNamedObject(DriverMarkName(map_));
    }
    TestBlock(const TestBlock&) = delete;
    TestBlock& operator=(const TestBlock&) = delete;
    TSharedMem& Mem() { return *mem_; }

  private:
    std::string map_, mutex_;
    TSharedNames names_;
    std::unique_ptr<TSharedMem> mem_;
    TSharedMem* saved_;
};

// Sets the command line the window reads (argv[0] first); back to the program's name alone at
// the end.
class CommandLine {
  public:
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) { Set(args_); }
    ~CommandLine() {
        std::vector<std::string> alone = {
            std::filesystem::path(platform::ExecutablePath()).filename().string()};
        Set(alone);
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

  private:
    static void Set(std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        platform::SetCommandLine(static_cast<int>(args.size()), argv.data());
    }
    std::vector<std::string> args_;
};

}  // namespace formtest
