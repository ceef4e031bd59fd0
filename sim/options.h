// The command line of varnel-devsim: the device's configuration plus what the pty program does
// around it (link, load, dump, trace, pacing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"

namespace varnel::sim {

struct ProgramOptions {
  DeviceConfig device;
  std::string link;          // symlink to the pty slave
  std::string load;          // raw flash image loaded at start
  std::string dump;          // raw flash written at the end
  std::string dump_options;  // the option bytes written at the end
  std::string trace;         // wire log
  uint32_t baud = 0;         // 0: no pacing
  uint64_t latency_us = 0;   // per turn
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. False with `error` set on a bad option.
bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& options,
                  std::string& error);
// Parses one --fault value (nack:CODE:N[:ANSWER], silence:..., garbage:...[:HEX], disconnect:N).
bool ParseFault(const std::string& text, Fault& fault, std::string& error);
std::string HelpText();

}  // namespace varnel::sim
