#pragma once
// Which platform backend this test program is built with (each backend has its own file), for
// the few expectations where the two backends are known to differ.

bool BackendIsWindows();
