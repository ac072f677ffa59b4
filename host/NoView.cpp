// The host without a toolkit shows no viewer; the Linux build does.
#include "host/View.h"

const ViewRunner kViewRunner = nullptr;
const char* const kNoViewReason = "this build has no view window: the Linux build shows one";

bool ViewerHasScreen() {
    return false;
}
