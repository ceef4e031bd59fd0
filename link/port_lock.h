// The lock a program holds on a serial port while it uses it, in the convention serial programs
// share on Linux: a file LCK..NAME in the lock folder (/var/lock, or VARNEL_LOCK_DIR) holding the
// owner's process ID as ten characters and a newline. NAME is the device's name under /dev after
// its links are resolved (so every name of one device shares one lock; a '/' in it is written as
// '_'), or for a network port its normalised address ("rfc2217_HOST_PORT"). A lock whose process
// has ended is taken over. The port's own open adds flock and TIOCEXCL (link/serial_posix.cpp);
// on Windows an open is exclusive already, and no lock file is made.
#pragma once

#include <string>

namespace varnel {

class PortLock {
 public:
  PortLock() = default;
  ~PortLock() { Release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock of `port` for this process (held already by this process: nothing to take).
  // False with `holder` ("process 1234 (varnel-loader --station ...)") when another running
  // process holds it. A lock folder that cannot be written locks nothing and is no failure.
  bool Take(const std::string& port, std::string& holder);
  // Removes the lock file this object made, if any.
  void Release();
  // The port the lock is held for ("" when none).
  const std::string& Port() const { return port_; }

 private:
  std::string port_;
  std::string file_;  // the lock file this object made
};

// The lock file of `port` (empty on Windows and for a name that has none).
std::string PortLockFile(const std::string& port);

}  // namespace varnel
