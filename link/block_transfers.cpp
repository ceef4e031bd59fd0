// Reads, writes and verifies runs of any length in blocks of BlockSize bytes and a shorter last
// block, optionally leaving out blocks that hold nothing but erased flash (0xFF).
#include <algorithm>
#include <cstring>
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

// The checks every transfer starts with; ResultOk means "go on".
ProtocolResult Preflight(const Link& link, int32_t flag, const void* data, uint32_t length,
                         bool& nothingToDo) {
  nothingToDo = false;
  if (!link.SerialPort.IsOpen) return ResultPortClosed;
  if (!flag) return ResultCommandRefused;
  if (length == 0) {
    nothingToDo = true;
    return ResultOk;
  }
  if (data == nullptr) return ResultNullArgument;
  if (!UsableBlockSize(link.BlockSize)) return ResultBadSettings;
  return ResultOk;
}

// One READ MEMORY of `size` bytes into a working buffer filled with 0xFF first.
ProtocolResult ReadBlock(Link& link, uint32_t address, uint32_t size,
                         std::vector<uint8_t>& buffer) {
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  return link.ReadMemory(address, static_cast<uint8_t>(size), buffer.data());
}

}  // namespace

ProtocolResult Link::ReadBlocks(uint32_t address, uint8_t* destination, uint32_t length) {
  bool done = false;
  if (const ProtocolResult r =
          Preflight(*this, CurrentBootloaderInfo.Flags.Read, destination, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    // For an odd partial block one byte more is read; only `size` are copied.
    if (const ProtocolResult r = ReadBlock(*this, address + offset, size, buffer); r != ResultOk) {
      return r;
    }
    std::memcpy(destination + offset, buffer.data(), size);
  }
  return ResultOk;
}

ProtocolResult Link::VerifyBlocks(uint32_t address, const uint8_t* expected, uint32_t length,
                                  bool skipBlank) {
  bool done = false;
  if (const ProtocolResult r =
          Preflight(*this, CurrentBootloaderInfo.Flags.Read, expected, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    if (skipBlank && AllErased(expected + offset, size)) continue;
    if (const ProtocolResult r = ReadBlock(*this, address + offset, size, buffer); r != ResultOk) {
      return r;
    }
    if (std::memcmp(buffer.data(), expected + offset, size) != 0) return ResultCommandRefused;
  }
  return ResultOk;
}

ProtocolResult Link::WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length,
                                 bool skipBlank) {
  bool done = false;
  if (const ProtocolResult r =
          Preflight(*this, CurrentBootloaderInfo.Flags.Write, data, length, done);
      r != ResultOk || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
    if (skipBlank && AllErased(data + offset, size)) continue;
    if (size < p && (size & 1u) != 0) {
      // An odd last block goes out one byte longer (the protocol moves whole half-words): the
      // device's own bytes fill the buffer first, so that extra byte puts back what the device
      // already holds there. Only the bytes the write covers are read, so a run that ends at the
      // end of flash never reads beyond it. An even block covers exactly its data and needs no
      // read.
      const uint32_t readBack = size + 1u;
      if (const ProtocolResult r =
              ReadMemory(address + offset, static_cast<uint8_t>(readBack), buffer.data());
          r != ResultOk) {
        return r;
      }
    }
    std::memcpy(buffer.data(), data + offset, size);
    if (const ProtocolResult r =
            WriteMemory(address + offset, static_cast<uint8_t>(size), buffer.data());
        r != ResultOk) {
      return r;
    }
  }
  return ResultOk;
}

}  // namespace varnel
