// How the command-line programs tell a failure on stderr: "Error: " and the message, then what
// the device or the system did on a line "Cause: " of its own when it is known. Control
// characters of either (a file name, a device's answer) are shown escaped.
#pragma once

#include <string>

#include "engine/failure.h"

namespace varnel::cli {

// The text printed for `failure`, every line ended: "An unknown error occurred." when it has no
// message.
std::string FailureReport(const Failure& failure);

// Prints FailureReport(failure) on stderr.
void PrintFailure(const Failure& failure);

// Prints the failure and gives the exit status of its class.
int ExitWith(const Failure& failure);

}  // namespace varnel::cli
