/*
 * Builds one fixed run around the two texts: connect, enter the bootloader, identify, erase,
 * download with verification, restart.
 */
#include "engine/load_command.h"

namespace varnel {

std::vector<std::string> BuildLoadCommand(const std::string& portText,
                                          const std::string& fileText) {
  // Order matters: DTR changes while RTS is low, so the reset ends with the boot level already
  // set.
  return {"load", "-c",        "--pn", portText, "--br", "115200", "--co",   "ON",
          "-Rts", "--Hi",      "-Rts", "--Lo",   "-Dtr", "--Hi",   "-Rts",   "--Hi",
          "-i",   kTargetName, "-e",   "--all",  "-d",   "--fn",   fileText, "--v",
          "-Rts", "--Lo",      "-Dtr", "--Lo",   "-Rts", "--Hi"};
}

}  // namespace varnel
