// The in-memory line: the host's bytes go straight to a DevicePort, its answers come straight
// back. Nothing pending is a time-out, reported at once as a short count.
#include <memory>

#include "common/device_port.h"
#include "link/serial_port.h"

namespace varnel {

namespace {

class MemorySerial final : public SerialSystem {
 public:
  explicit MemorySerial(DevicePort& device) : device_(device) {}

  bool Configure(const LineSettings& settings) override {
    // The driver raises or lowers both lines when it applies the settings.
    if (settings.KeepControlLines) return true;
    device_.SetRts(settings.ControlLines);
    device_.SetDtr(settings.ControlLines);
    return true;
  }

  bool SetTimeouts(uint32_t ms) override {
    timeoutMs_ = ms;
    return true;
  }

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t got = 0;
    uint64_t waited = 0;
    const uint64_t timeoutUs = uint64_t{timeoutMs_} * 1000;
    while (got < count) {
      const size_t n = device_.Transmit(buffer + got, count - got);
      if (n != 0) {
        got += static_cast<uint32_t>(n);
        continue;
      }
      // A device with time of its own is given the rest of the time-out to answer in.
      const uint64_t passed = waited < timeoutUs ? device_.WaitForAnswer(timeoutUs - waited) : 0;
      if (passed == 0) break;
      waited += passed;
    }
    return static_cast<int32_t>(got);
  }

  int32_t Write(const uint8_t* buffer, uint32_t count) override {
    device_.Receive(buffer, count);
    return static_cast<int32_t>(count);
  }

  bool SetRts(bool raised) override {
    device_.SetRts(raised);
    return true;
  }

  bool SetDtr(bool raised) override {
    device_.SetDtr(raised);
    return true;
  }

  bool DiscardInput() override {
    uint8_t scratch[256];
    while (device_.Transmit(scratch, sizeof scratch) != 0) {
    }
    return true;
  }

 private:
  DevicePort& device_;
  uint32_t timeoutMs_ = 0;
};

}  // namespace

SerialOpener MemorySerialOpener(DevicePort& device) {
  return [&device](const std::string&, std::string&) -> std::unique_ptr<SerialSystem> {
    return std::make_unique<MemorySerial>(device);
  };
}

}  // namespace varnel
