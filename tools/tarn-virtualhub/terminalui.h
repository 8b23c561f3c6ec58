// The hub in the terminal: the screen drawn live with Unicode half blocks, the LEDs in their
// colours, the knobs and buttons, and keys to turn the knobs and press the buttons.
#pragma once

#include <cstdint>
#include <string>

namespace vhub {

class Hub;

bool terminalAvailable();
// Runs until Q is pressed or a stop is requested.
void runTerminalUi(Hub &hub, const std::string &pngPath);
// One frame of the picture (ANSI escapes included); the caller holds the hub's lock.
std::string renderFrame(Hub &hub, int64_t now, const std::string &status);
// The 96 x 16 screen as 8 text rows of half blocks.
std::string halfBlockRows(Hub &hub, int64_t now);

} // namespace vhub
