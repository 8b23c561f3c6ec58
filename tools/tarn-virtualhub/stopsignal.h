// SIGINT and SIGTERM (or Ctrl-C in the console) ask the hub to stop.
#pragma once

namespace vhub {

void installStopSignals();
bool stopRequested();
void requestStop();

} // namespace vhub
