// A program for the host-start tests: writes "started <argc>" to the file named by
// PIRAX_PROBE_MARK and ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char**) {
    if (const char* mark = std::getenv("PIRAX_PROBE_MARK"); mark && *mark)
        std::ofstream(mark) << "started " << argc << "\n";
    return 0;
}
