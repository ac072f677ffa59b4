// Linked into every test program that does not test the fixed names themselves (pirax_gtest):
// before any test runs, PIRAX_NAMES0 and PIRAX_NAMES1 give both instances' blocks names of this
// process's own, so that the drivers and hosts a test starts (which inherit them) and the test's
// own InstanceNames() meet on them, and no test waits for another's block. A variable already
// set (a program the test started again as a peer) is kept; the objects are removed at the end.
#include <cstdlib>
#include <string>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Backend.h"
#include "support/Names.h"

namespace {

class OwnNames {
  public:
    OwnNames() {
        for (int k : {0, 1}) {
            const std::string var = "PIRAX_NAMES" + std::to_string(k);
            if (std::getenv(var.c_str())) continue;
            const std::string stem = testsupport::UniqueName("PiraxOwn" + std::to_string(k) + "_");
            maps_[k] = stem + "M";
            mutexes_[k] = stem + "X";
            testsupport::SetEnv(var, maps_[k] + " " + mutexes_[k]);
        }
    }
    ~OwnNames() {
        for (int k : {0, 1}) {
            if (maps_[k].empty()) continue;
            platform::UnlinkNamedObject(maps_[k]);
            platform::UnlinkNamedObject(mutexes_[k]);
            platform::UnlinkNamedObject(DriverMarkName(maps_[k]));
        }
    }

  private:
    std::string maps_[2], mutexes_[2];
};

const OwnNames ownNames;

}  // namespace
