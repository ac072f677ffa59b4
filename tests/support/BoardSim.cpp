#include "support/BoardSim.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support/BoardTrace.h"
#include "support/Names.h"

namespace testsupport {

namespace fs = std::filesystem;

BoardSim::BoardSim(std::vector<std::string> args, BoardPlace place)
    : ownDir_(place.dir.empty()),
      dir_(ownDir_ ? (fs::temp_directory_path() / UniqueName("pirax_board_")).string()
                   : place.dir) {
    fs::create_directories(dir_);
    trace_ = (fs::path(dir_) / (place.name + ".trace")).string();
    link_ = place.link.empty() ? BoardLinkIn(dir_) : place.link;
    std::vector<std::string> argv = {HostProgramPath("pirax-boardsim"), "--link", link_, "--trace",
                                     HostPath(trace_)};
    // A board that answers the driver's wake-up at once; the test's own options come after it,
    // so that its --no-prompt-ahead undoes it.
    argv.push_back("--prompt-ahead");
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, dir_,
                                     (fs::path(dir_) / (place.name + ".out")).string());
    // The first line it prints is the slave's path, once its line is linked.
    slave_ = child_->ReadLine(std::chrono::seconds(20));
    if (slave_.empty())
        throw std::runtime_error("pirax-boardsim printed no slave path: " + child_->Output());
    if (place.named) NameBoardLink(link_);
}

BoardSim::~BoardSim() {
    Stop();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing from the destructor.
    if (ownDir_) fs::remove_all(dir_, ec);
}

int BoardSim::Stop() {
    // A repeated Stop, as from the destructor, skips the signal and returns the same exit code.
    if (child_->Running()) child_->Signal(SIGTERM);
    if (!child_->WaitExit(std::chrono::seconds(10))) return -1;
    return child_->ExitCode();
}

std::string BoardSim::Received() const {
    return ReceivedBytes(Trace());
}

std::vector<std::string> BoardSim::SentLines() const {
    return SentCodeLines(Trace());
}

}  // namespace testsupport
