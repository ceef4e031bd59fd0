// The eight option values and the 16 bytes of each family's option area.
#include <cstring>

#include "link/protocol.h"

namespace varnel {

namespace {

constexpr uint32_t kLayoutL1 = 0x1FF80000;  // 32-bit words: value, 0, complement, 0
constexpr uint32_t kLayoutF4 = 0x1FFFC000;  // user and RDP, then WRP0 and WRP1

uint8_t Not(uint8_t v) {
  return static_cast<uint8_t>(v ^ 0xFF);
}

}  // namespace

void EncodeOptionBytes(uint32_t layout, const OptionValues& v, uint8_t* b) {
  if (layout == kLayoutL1) {
    const uint8_t bytes[16] = {
        v.RDP,  0x00,   Not(v.RDP),  0x00,        v.User, 0x00,   Not(v.User), 0x00,
        v.WRP0, v.WRP1, Not(v.WRP0), Not(v.WRP1), v.WRP2, v.WRP3, Not(v.WRP2), Not(v.WRP3)};
    std::memcpy(b, bytes, 16);
  } else if (layout == kLayoutF4) {
    std::memset(b, 0xFF, 16);
    b[0] = v.User;
    b[1] = v.RDP;
    b[8] = v.WRP0;
    b[9] = v.WRP1;
  } else {
    // 0x1FFFF800 and any other address: value and complement side by side.
    const uint8_t values[8] = {v.RDP, v.User, v.Data0, v.Data1, v.WRP0, v.WRP1, v.WRP2, v.WRP3};
    for (size_t i = 0; i < 8; ++i) {
      b[2 * i] = values[i];
      b[2 * i + 1] = Not(values[i]);
    }
  }
}

OptionValues DecodeOptionBytes(uint32_t layout, const uint8_t* b) {
  OptionValues v;
  if (layout == kLayoutL1) {
    v.RDP = b[0];
    v.User = b[4];
    v.Data0 = 0;
    v.Data1 = 0;
    v.WRP0 = b[8];
    v.WRP1 = b[9];
    v.WRP2 = b[12];
    v.WRP3 = b[13];
  } else if (layout == kLayoutF4) {
    v.User = b[0];
    v.RDP = b[1];
    v.Data0 = v.Data1 = 0xFF;
    v.WRP0 = b[8];
    v.WRP1 = b[9];
    v.WRP2 = v.WRP3 = 0xFF;
  } else {
    v.RDP = b[0];
    v.User = b[2];
    v.Data0 = b[4];
    v.Data1 = b[6];
    v.WRP0 = b[8];
    v.WRP1 = b[10];
    v.WRP2 = b[12];
    v.WRP3 = b[14];
  }
  return v;
}

// Any address other than the three known ones (the field never holds one in a normal run) is
// read and written in the first layout.
LinkResult Link::ReadOptionBytes(OptionValues& values) {
  if (!SerialPort.IsOpen) return PortClosedResult();
  if (!CurrentBootloaderInfo.Flags.Read) return NotOfferedResult("READ MEMORY (0x11)");
  uint8_t buffer[16];
  std::memset(buffer, 0xFF, sizeof buffer);
  if (LinkResult r = ReadMemory(OptionBytesAddress, 16, buffer); !r.Succeeded()) return r;
  values = DecodeOptionBytes(OptionBytesAddress, buffer);
  return {};
}

LinkResult Link::WriteOptionBytes(const OptionValues& values) {
  if (!SerialPort.IsOpen) return PortClosedResult();
  if (!CurrentBootloaderInfo.Flags.Read) return NotOfferedResult("READ MEMORY (0x11)");
  uint8_t buffer[16];
  EncodeOptionBytes(OptionBytesAddress, values, buffer);
  return WriteMemory(OptionBytesAddress, 16, buffer);
}

}  // namespace varnel
