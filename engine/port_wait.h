// What "-c" does for ports that come and go and for USB adapters: the Windows device name of a
// port taken as its number, the --wait time, waiting for a port that is not there yet, and the
// warning about an adapter that holds received bytes back.
#pragma once

#include <string>

#include "engine/run.h"

namespace varnel::engine {

// "\\.\COM150" (the name --list-ports prints on Windows) as the port number 150; false for any
// other word or a number outside 1 to the highest port number.
bool DevicePortNumber(const std::string& word, int& number);

// A --wait value: seconds, digits with an optional fraction ("2", "0.5"), at most an hour.
bool WaitSeconds(const std::string& word, double& seconds);

// Waits up to `seconds` for the port "-c" is about to open to appear (a board plugged in after
// the command started), looking every 100 ms through the host's pause. Returns at once when the
// port is there; after the time it returns anyway and the open reports what it finds.
void WaitForPort(Run& run, double seconds);

// After an open: one warning when the adapter's latency timer stayed above 1 ms, with the fix.
void WarnAboutSlowAdapter(Run& run);

}  // namespace varnel::engine
