// The device search runs when the library is loaded; its result is not
// needed here, and a missing scanner must not stop the load.
#include "qv70drv.h"

__attribute__((constructor)) static void LoadInitAspi() {
    InitASPI();
}
