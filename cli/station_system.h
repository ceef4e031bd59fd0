// What a station needs of the system beside the engine: the serial ports a pattern names, the
// device a port name comes to, and the stop request of Ctrl+C. station_system_posix.cpp and
// station_system_win32.cpp implement it, chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace varnel::cli {

// The entries of `folder` (the system's /dev/serial/by-id unless a test gives its own) whose name
// (or, for a pattern that starts with '/', whose full path) the pattern matches, as full paths in
// name order. Empty on Windows.
std::vector<std::string> PortsMatching(const std::string& pattern,
                                       const std::string& folder = "/dev/serial/by-id");

// A key that two names of one device share: the device number of an existing device (its links
// resolved), the normalised address of a network port, the name itself otherwise (a device not
// there, a Windows COM name in capitals).
std::string SameDeviceKey(const std::string& port);

// From now on SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing the console on Windows)
// only ask the station to stop: StopAsked turns true and the process goes on, the boards being
// flashed are finished. A second one also stops those boards at their next exchange
// (platform::EndingSignal); their records are still written.
void CatchStopRequests();
bool StopAsked();
// Asks the station to stop as a first signal does (the standard input of a station window's
// station has closed: the window has gone).
void AskStop();

}  // namespace varnel::cli
