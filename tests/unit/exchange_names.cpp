// Which names an instance's block takes: the fixed ones, or those PIRAX_NAMES<n> gives (tests and
// runs beside each other).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "exchange/SMem.h"
#include "support/Backend.h"

namespace {

// Sets both variables for one case and gives back what the program had (own_names.cpp's).
class NamesVar {
  public:
    NamesVar(const std::string& zero, const std::string& one) {
        for (int k : {0, 1}) {
            const char* v = std::getenv(Var(k).c_str());
            before_[k] = v ? v : "";
        }
        testsupport::SetEnv(Var(0), zero);
        testsupport::SetEnv(Var(1), one);
    }
    ~NamesVar() {
        for (int k : {0, 1}) testsupport::SetEnv(Var(k), before_[k]);
    }

  private:
    static std::string Var(int k) { return "PIRAX_NAMES" + std::to_string(k); }
    std::string before_[2];
};

struct NamesCase {
    const char* name;
    const char* value;
    const char* map;  // nullptr: the instance's fixed names
    const char* mutex;
};

// The case's name, not the object's bytes (pointers), which differ from one build to the next.
void PrintTo(const NamesCase& c, std::ostream* os) {
    *os << c.name;
}

class InstanceNamesFrom : public ::testing::TestWithParam<NamesCase> {};

TEST_P(InstanceNamesFrom, TheVariableOrTheFixedNames) {
    const NamesCase& c = GetParam();
    for (int instance : {0, 1}) {
        SCOPED_TRACE(instance);
        NamesVar var(instance == 0 ? c.value : "", instance == 1 ? c.value : "");
        const TSharedNames names = InstanceNames(instance);
        EXPECT_STREQ(names.Map, c.map ? c.map : SharedNames[instance].Map);
        EXPECT_STREQ(names.Mutex, c.mutex ? c.mutex : SharedNames[instance].Mutex);
        // The signature is the instance's whatever the names.
        EXPECT_STREQ(names.Signature, SharedNames[instance].Signature);
        // The other instance keeps its own.
        const TSharedNames other = InstanceNames(1 - instance);
        EXPECT_STREQ(other.Map, SharedNames[1 - instance].Map);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, InstanceNamesFrom,
    ::testing::Values(NamesCase{"MapAndMutex", "PiraxA PiraxAMtx", "PiraxA", "PiraxAMtx"},
                      NamesCase{"Empty", "", nullptr, nullptr},
                      NamesCase{"OneName", "PiraxA", nullptr, nullptr},
                      NamesCase{"NoMap", " PiraxAMtx", nullptr, nullptr},
                      NamesCase{"NoMutex", "PiraxA ", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<NamesCase>& i) { return std::string(i.param.name); });

TEST(InstanceNames, NamesHandedOutStayValidWhenTheVariableChanges) {
    NamesVar first("PiraxFirst PiraxFirstMtx", "");
    const TSharedNames before = InstanceNames(0);
    NamesVar second("PiraxSecond PiraxSecondMtx", "");
    const TSharedNames after = InstanceNames(0);
    EXPECT_STREQ(before.Map, "PiraxFirst");
    EXPECT_STREQ(before.Mutex, "PiraxFirstMtx");
    EXPECT_STREQ(after.Map, "PiraxSecond");
}

}  // namespace
