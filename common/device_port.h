// The device's side of a serial line, for in-process use without a kernel tty.
//
// A host-side serial implementation (link/serial_memory.cpp) pushes the bytes it sends into
// Receive() and pulls whatever the device has answered with Transmit(). RTS and DTR changes are
// passed on as they happen, so the device can model its reset wiring. Nothing here blocks: a
// Transmit() that finds nothing pending is how silence (a time-out) shows to the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

class DevicePort {
 public:
  virtual ~DevicePort() = default;

  // Bytes sent by the host. The device handles them at once and queues its answers.
  virtual void Receive(const uint8_t* data, size_t count) = 0;

  // Copies at most `max` pending answer bytes to `out`; returns how many were copied.
  virtual size_t Transmit(uint8_t* out, size_t max) = 0;

  // Control lines as the host drives them: true = raised (asserted).
  virtual void SetRts(bool raised) = 0;
  virtual void SetDtr(bool raised) = 0;

  // The host found nothing pending and is prepared to wait up to `us` microseconds: a device
  // whose answers take time of their own (a program running on an emulated core) lets that time
  // pass until it has something to send. Returns the microseconds that passed; 0: waiting
  // changes nothing.
  virtual uint64_t WaitForAnswer(uint64_t us) {
    (void)us;
    return 0;
  }
};

}  // namespace varnel
