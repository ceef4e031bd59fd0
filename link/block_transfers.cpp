// Reads, writes and verifies runs of any length in blocks of BlockSize bytes and a shorter last
// block, optionally leaving out blocks that hold nothing but erased flash (0xFF).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/protocol.h"

namespace varnel {

namespace {

// A block size the transfers can use: a multiple of four from 4 to 252, so that it fits the
// one-byte length and a partial last block can be read back up to the next multiple of four.
bool UsableBlockSize(int32_t size) {
  return size >= 4 && size <= 252 && size % 4 == 0;
}

bool AllErased(const uint8_t* bytes, uint32_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0xFF; });
}

// The checks every transfer starts with; ResultOk means "go on". A refusal says why in
// link.LastCause.
ProtocolResult Preflight(Link& link, int32_t flag, const char* command, const void* data,
                         uint32_t length, bool& nothingToDo) {
  nothingToDo = false;
  link.CauseContext.clear();
  link.LastCause.clear();
  if (!link.SerialPort.IsOpen) {
    link.LastCause = kPortNotOpen;
    return ResultPortClosed;
  }
  if (!flag) {
    link.LastCause = std::string("the bootloader does not offer ") + command;
    return ResultCommandRefused;
  }
  if (length == 0) {
    nothingToDo = true;
    return ResultOk;
  }
  if (data == nullptr) return ResultNullArgument;
  if (!UsableBlockSize(link.BlockSize)) {
    link.LastCause = "no usable block size (" + std::to_string(link.BlockSize) + ")";
    return ResultBadSettings;
  }
  return ResultOk;
}

// One READ MEMORY of `size` bytes into a working buffer filled with 0xFF first. The protocol
// moves whole half-words, so an odd count is read one byte longer, on the side that keeps the
// read inside the data's half-words (as WriteBlocks does): after the data when they start on an
// even address, before them when they start on an odd one. A run that ends at the end of flash
// is then never read beyond it. The data start at buffer[lead].
ProtocolResult ReadBlock(Link& link, uint32_t address, uint32_t size, std::vector<uint8_t>& buffer,
                         uint32_t& lead) {
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  lead = (size & 1u) != 0 && (address & 1u) != 0 ? 1u : 0u;
  return link.ReadMemory(address - lead, static_cast<uint8_t>(size + lead), buffer.data());
}

}  // namespace

ProtocolResult Link::ReadBlocks(uint32_t address, uint8_t* destination, uint32_t length) {
  bool done = false;
  if (const ProtocolResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Read,
                                         "READ MEMORY (0x11)", destination, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    // For an odd partial block one byte more is read; only `size` are copied.
    uint32_t lead = 0;
    if (const ProtocolResult r = ReadBlock(*this, address + offset, size, buffer, lead);
        r != ResultOk) {
      return r;
    }
    std::memcpy(destination + offset, buffer.data() + lead, size);
  }
  return ResultOk;
}

ProtocolResult Link::VerifyBlocks(uint32_t address, const uint8_t* expected, uint32_t length,
                                  bool skipBlank) {
  bool done = false;
  if (const ProtocolResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Read,
                                         "READ MEMORY (0x11)", expected, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    if (skipBlank && AllErased(expected + offset, size)) continue;
    uint32_t lead = 0;
    if (const ProtocolResult r = ReadBlock(*this, address + offset, size, buffer, lead);
        r != ResultOk) {
      return r;
    }
    const auto differ =
        std::mismatch(expected + offset, expected + offset + size, buffer.data() + lead);
    if (differ.first != expected + offset + size) {
      const auto at = static_cast<uint32_t>(differ.first - expected);
      char text[96];
      std::snprintf(text, sizeof text, "read-back differs at 0x%08X: 0x%02X written, 0x%02X read",
                    address + at, *differ.first, *differ.second);
      CauseContext.clear();
      LastCause = text;
      return ResultCommandRefused;
    }
  }
  return ResultOk;
}

ProtocolResult Link::WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length,
                                 bool skipBlank) {
  bool done = false;
  if (const ProtocolResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Write,
                                         "WRITE MEMORY (0x31)", data, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
    if (skipBlank && AllErased(data + offset, size)) continue;
    uint32_t at = address + offset;  // where the write starts
    uint32_t lead = 0;               // device bytes written in front of the data
    if (size < p && (size & 1u) != 0) {
      // An odd last block goes out one byte longer (the protocol moves whole half-words). The
      // extra byte goes on the side that keeps the write inside the data's half-words: after the
      // data when they start on an even address, before them when they start on an odd one.
      // Flash starts and ends on even addresses, so the write never reaches beyond either end,
      // and neither does the read that fetches the device's own byte for that place, so the
      // write puts back what the device already holds there.
      if ((at & 1u) != 0) {
        at -= 1;
        lead = 1;
      }
      if (const ProtocolResult r = ReadMemory(at, static_cast<uint8_t>(size + 1u), buffer.data());
          r != ResultOk) {
        return r;
      }
    }
    std::memcpy(buffer.data() + lead, data + offset, size);
    if (const ProtocolResult r = WriteMemory(at, static_cast<uint8_t>(size + lead), buffer.data());
        r != ResultOk) {
      return r;
    }
  }
  return ResultOk;
}

}  // namespace varnel
