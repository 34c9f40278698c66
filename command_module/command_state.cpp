/*
 * Defines the single record that discovery, transport and block exports share.
 */
#include "command_state.h"

#include <cstring>

CommandState gCommandState;

void ResetCommandState() {
    std::memset(&gCommandState, 0, sizeof(gCommandState));
}
