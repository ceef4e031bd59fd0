// Reads, writes and verifies runs of any length in blocks of BlockSize bytes and a shorter last
// block, optionally leaving out blocks that hold nothing but erased flash (0xFF).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/opcode_table.h"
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

// The checks every transfer starts with; success means "go on" (`nothingToDo` for a length of 0).
LinkResult Preflight(const Link& link, int32_t flag, Opcode opcode, const void* data,
                     uint32_t length, bool& nothingToDo) {
  nothingToDo = false;
  if (!link.SerialPort.IsOpen) return PortClosedResult();
  if (!flag) return NotOfferedResult(CommandName(CodeOf(opcode)));
  if (length == 0) {
    nothingToDo = true;
    return {};
  }
  if (data == nullptr) return BadArgumentResult(ResultNullArgument, "no buffer was given");
  if (!UsableBlockSize(link.BlockSize)) {
    return BadArgumentResult(ResultBadSettings,
                             "no usable block size (" + std::to_string(link.BlockSize) + ")");
  }
  return {};
}

// One READ MEMORY of `size` bytes into a working buffer filled with 0xFF first. The protocol
// moves whole half-words, so an odd count is read one byte longer, on the side that keeps the
// read inside the data's half-words (as WriteBlocks does): after the data when they start on an
// even address, before them when they start on an odd one. A run that ends at the end of flash
// is then never read beyond it. The data start at buffer[lead].
LinkResult ReadBlock(Link& link, uint32_t address, uint32_t size, std::vector<uint8_t>& buffer,
                     uint32_t& lead) {
  std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
  lead = (size & 1u) != 0 && (address & 1u) != 0 ? 1u : 0u;
  return link.ReadMemory(address - lead, static_cast<uint8_t>(size + lead), buffer.data());
}

LinkResult MismatchResult(uint32_t address, uint8_t written, uint8_t read) {
  LinkCause cause;
  cause.Kind = FailureKind::Mismatch;
  cause.Address = address;
  cause.Expected = written;
  cause.Actual = read;
  return {ResultCommandRefused, cause};
}

}  // namespace

LinkResult Link::ReadBlocks(uint32_t address, uint8_t* destination, uint32_t length) {
  bool done = false;
  if (LinkResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Read, Opcode::ReadMemory,
                               destination, length, done);
      !r.Succeeded() || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  // Room for the byte an odd block reads beyond its data.
  std::vector<uint8_t> buffer(p + 2);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    // For an odd partial block one byte more is read; only `size` are copied.
    uint32_t lead = 0;
    if (LinkResult r = ReadBlock(*this, address + offset, size, buffer, lead); !r.Succeeded()) {
      return r;
    }
    std::memcpy(destination + offset, buffer.data() + lead, size);
  }
  return {};
}

LinkResult Link::VerifyBlocks(uint32_t address, const uint8_t* expected, uint32_t length,
                              bool skipBlank) {
  bool done = false;
  if (LinkResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Read, Opcode::ReadMemory,
                               expected, length, done);
      !r.Succeeded() || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p + 2);
  for (uint32_t offset = 0; offset < length; offset += p) {
    const uint32_t size = std::min(p, length - offset);
    if (skipBlank && AllErased(expected + offset, size)) continue;
    uint32_t lead = 0;
    if (LinkResult r = ReadBlock(*this, address + offset, size, buffer, lead); !r.Succeeded()) {
      return r;
    }
    const auto differ =
        std::mismatch(expected + offset, expected + offset + size, buffer.data() + lead);
    if (differ.first != expected + offset + size) {
      const auto at = static_cast<uint32_t>(differ.first - expected);
      return MismatchResult(address + at, *differ.first, *differ.second);
    }
  }
  return {};
}

LinkResult Link::WriteBlocks(uint32_t address, const uint8_t* data, uint32_t length,
                             bool skipBlank) {
  bool done = false;
  if (LinkResult r = Preflight(*this, CurrentBootloaderInfo.Flags.Write, Opcode::WriteMemory, data,
                               length, done);
      !r.Succeeded() || done) {
    return r;
  }
  const uint32_t p = static_cast<uint32_t>(BlockSize);
  std::vector<uint8_t> buffer(p + 2);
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
      if (LinkResult r = ReadMemory(at, static_cast<uint8_t>(size + 1u), buffer.data());
          !r.Succeeded()) {
        return r;
      }
    }
    std::memcpy(buffer.data() + lead, data + offset, size);
    if (LinkResult r = WriteMemory(at, static_cast<uint8_t>(size + lead), buffer.data());
        !r.Succeeded()) {
      return r;
    }
  }
  return {};
}

}  // namespace varnel
