// The command line of varnel-devsim: the device's configuration plus what the pty program does
// around it (link, load, dump, trace, pacing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"

namespace varnel::sim {

struct ProgramOptions {
  DeviceConfig Device;
  std::string Link;            // symlink to the pty slave
  std::string Load;            // raw flash image loaded at start
  std::string Dump;            // raw flash written at the end
  std::string DumpOptions;     // the option bytes written at the end
  std::string Trace;           // wire log
  uint32_t Baud = 0;           // 0: no pacing
  bool BaudOfLine = false;     // pace at the rate the host set on the pty
  uint32_t MaxBaud = 0;        // 0: any rate; else bytes are garbled above it
  uint64_t LatencyUs = 0;      // per turn
  int32_t NetworkPort = -1;    // a TCP port on 127.0.0.1 instead of a pty (0: any free port)
  bool Telnet = false;         // that port speaks telnet with the com-port option
  std::string PresentFile;     // "1" in it raises the presence line, anything else drops it
  uint8_t PresentLine = 0x10;  // that line's NOTIFY-MODEMSTATE bit (CTS)
  bool Help = false;
  bool Version = false;
};

// Parses the arguments after the program name. False with `error` set on a bad option.
bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& options,
                  std::string& error);
// Parses one --fault value (nack:CODE:N[:ANSWER], silence:..., garbage:...[:HEX], disconnect:N).
bool ParseFault(const std::string& text, Fault& fault, std::string& error);
std::string HelpText();

}  // namespace varnel::sim
