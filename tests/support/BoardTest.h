#pragma once
// The fixture of the link's suite on a real line (tests/integration/device_board*.cpp): the log
// sink and the link's process-wide state of fakes::LinkFixture; each test starts its board
// (support/BoardSim.h).
#include "fakes/LinkFixture.h"

class BoardTest : public fakes::LinkFixture {};
