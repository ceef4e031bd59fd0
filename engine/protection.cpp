// Protection found out with reads only: the WRP layouts of the product lines and the texts that
// name the protected pages.
#include "engine/protection.h"

#include <algorithm>
#include <array>

#include "engine/run.h"

namespace varnel {
namespace {

constexpr uint64_t kFlashStart = 0x08000000;
constexpr uint32_t kLayoutL1 = 0x1FF80000;
constexpr uint32_t kLayoutF4 = 0x1FFFC000;
constexpr uint32_t kKb = 1024;

// How the WRP bits of a line cover its flash. Paged lines: bit n covers `UnitBytes` from the
// start of the flash; the last bit also covers the rest of the largest flash of the line. Sectored
// lines: bit n covers sector n. `SetProtects`: a bit of 1 protects (L1); else a bit of 0 does.
struct WrpLayout {
  uint16_t Id = 0;
  uint32_t UnitBytes = 4 * kKb;
  unsigned Bits = 32;
  uint32_t LargestFlashKb = 0;
  bool SetProtects = false;
  bool Sectors = false;
};

constexpr std::array<WrpLayout, 17> kLayouts = {{
    {0x412, 4 * kKb, 8, 32, false, false},     // F1 low-density: 4 pages of 1 KB a bit
    {0x410, 4 * kKb, 32, 128, false, false},   // F1 medium-density
    {0x414, 4 * kKb, 32, 512, false, false},   // F1 high-density: bit 31 pages 62-255
    {0x430, 4 * kKb, 32, 1024, false, false},  // F1 XL-density: bit 31 pages 62-511
    {0x418, 4 * kKb, 32, 256, false, false},   // F1 connectivity: bit 31 pages 62-127
    {0x420, 4 * kKb, 32, 128, false, false},   // F100 low/medium-density
    {0x428, 4 * kKb, 32, 512, false, false},   // F100 high-density (2 pages of 2 KB a bit)
    {0x440, 4 * kKb, 16, 64, false, false},    // F05x
    {0x444, 4 * kKb, 8, 32, false, false},     // F03x
    {0x422, 4 * kKb, 32, 256, false, false},   // F302/F303: 2 pages of 2 KB a bit
    {0x432, 4 * kKb, 32, 256, false, false},   // F373/F378
    {0x416, 4 * kKb, 32, 128, true, false},    // L1 Cat.1: 16 pages of 256 B a bit
    // L1 Cat.3 and Cat.4: the 16 bytes read hold the bits of the first 128 KB only.
    {0x427, 4 * kKb, 32, 128, true, false},
    {0x436, 4 * kKb, 32, 128, true, false},
    {0x411, 0, 12, 1024, false, true},  // F2: nWRP, one bit per sector
    {0x413, 0, 12, 1024, false, true},  // F405/F407
    {0x419, 0, 12, 1024, false, true},  // F42x/F43x: bank 1's bits (bank 2's lie elsewhere)
}};

// The sectors of bank 1 of the F2/F4 lines: 4 of 16 KB, 1 of 64 KB, 7 of 128 KB.
FlashRange Sector(unsigned n) {
  constexpr std::array<uint32_t, 12> kSizesKb = {16,  16,  16,  16,  64,  128,
                                                 128, 128, 128, 128, 128, 128};
  uint64_t from = kFlashStart;
  for (unsigned i = 0; i < n; ++i) from += uint64_t{kSizesKb[i]} * kKb;
  return {from, from + uint64_t{kSizesKb[n]} * kKb};
}

const WrpLayout* LayoutOf(uint32_t productId) {
  for (const WrpLayout& layout : kLayouts) {
    if (layout.Id == productId) return &layout;
  }
  return nullptr;
}

std::string Hex(uint64_t value) {
  return engine::Format("0x{:08X}", value);
}

// "A-B" of the first and last byte; "0x08000000-0x08000FFF" (plain ASCII: texts are 8-bit).
std::string Span(uint64_t from, uint64_t to) {
  return Hex(from) + "-" + Hex(to - 1);
}

void AddRange(std::vector<FlashRange>& ranges, FlashRange range) {
  if (!ranges.empty() && ranges.back().To == range.From) {
    ranges.back().To = range.To;
  } else {
    ranges.push_back(range);
  }
}

// The parts of `range` that no page of `map` holds.
std::vector<FlashRange> OutsidePages(FlashRange range, const DeviceMap* map) {
  std::vector<FlashRange> pages;
  if (map != nullptr) {
    for (const MapPage& page : map->Pages)
      pages.push_back({page.Address, uint64_t{page.Address} + page.Size});
  }
  std::sort(pages.begin(), pages.end(),
            [](const FlashRange& a, const FlashRange& b) { return a.From < b.From; });
  std::vector<FlashRange> outside;
  uint64_t at = range.From;
  for (const FlashRange& page : pages) {
    if (page.To <= at || page.From >= range.To) continue;
    if (page.From > at) outside.push_back({at, page.From});
    at = std::max(at, page.To);
  }
  if (at < range.To) outside.push_back({at, range.To});
  return outside;
}

}  // namespace

std::optional<std::vector<FlashRange>> WriteProtectedRanges(uint32_t productId,
                                                            const OptionValues& values) {
  const WrpLayout* layout = LayoutOf(productId);
  if (layout == nullptr) return std::nullopt;
  const uint32_t word = uint32_t{values.WRP0} | (uint32_t{values.WRP1} << 8) |
                        (uint32_t{values.WRP2} << 16) | (uint32_t{values.WRP3} << 24);
  std::vector<FlashRange> ranges;
  for (unsigned bit = 0; bit < layout->Bits; ++bit) {
    const bool set = ((word >> bit) & 1u) != 0;
    if (set != layout->SetProtects) continue;
    FlashRange range;
    if (layout->Sectors) {
      range = Sector(bit);
    } else {
      range.From = kFlashStart + uint64_t{bit} * layout->UnitBytes;
      range.To = range.From + layout->UnitBytes;
      if (bit + 1 == layout->Bits) range.To = kFlashStart + uint64_t{layout->LargestFlashKb} * kKb;
    }
    AddRange(ranges, range);
  }
  return ranges;
}

bool OptionBytesConsistent(uint32_t address, const uint8_t* b) {
  const auto pair = [b](int value, int complement) { return (b[value] ^ b[complement]) == 0xFF; };
  if (address == kLayoutF4) return true;  // no complements among these bytes
  if (address == kLayoutL1) {
    return pair(0, 2) && pair(4, 6) && pair(8, 10) && pair(9, 11) && pair(12, 14) && pair(13, 15);
  }
  for (int i = 0; i < 16; i += 2) {
    if (!pair(i, i + 1)) return false;
  }
  return true;
}

bool Overlap(const std::vector<FlashRange>& a, const std::vector<FlashRange>& b) {
  for (const FlashRange& x : a) {
    for (const FlashRange& y : b) {
      if (x.From < y.To && y.From < x.To) return true;
    }
  }
  return false;
}

std::string ProtectedPagesText(const std::vector<FlashRange>& ranges, const DeviceMap* map) {
  // The map's pages that a range touches, as runs of neighbouring pages.
  struct Run {
    uint32_t FirstIndex = 0, LastIndex = 0;
    uint64_t From = 0, To = 0;
    unsigned Pages = 0;
  };
  std::vector<Run> runs;
  if (map != nullptr) {
    // Pages by their place in the map, the numbers "-e --sec" takes.
    for (uint32_t n = 0; n < map->Pages.size(); ++n) {
      const MapPage& page = map->Pages[n];
      const FlashRange span{page.Address, uint64_t{page.Address} + page.Size};
      if (!Overlap({span}, ranges)) continue;
      if (!runs.empty() && runs.back().To == span.From && runs.back().LastIndex + 1 == n) {
        runs.back().LastIndex = n;
        runs.back().To = span.To;
        ++runs.back().Pages;
      } else {
        runs.push_back({n, n, span.From, span.To, 1});
      }
    }
  }
  std::string text;
  unsigned pages = 0;
  for (const Run& run : runs) {
    if (!text.empty()) text += ", ";
    text += run.Pages == 1 ? std::to_string(run.FirstIndex)
                           : std::to_string(run.FirstIndex) + "-" + std::to_string(run.LastIndex);
    text += " (" + Span(run.From, run.To) + ")";
    pages += run.Pages;
  }
  std::string outside;
  for (const FlashRange& range : ranges) {
    for (const FlashRange& part : OutsidePages(range, map)) {
      outside += (outside.empty() ? "" : ", ") + Span(part.From, part.To);
    }
  }
  if (!text.empty()) {
    text = (pages == 1 ? "page " : "pages ") + text + (pages == 1 ? " is" : " are") +
           " write protected";
    if (!outside.empty()) text += ", and so is " + outside + ", which the map does not hold";
  } else if (!outside.empty()) {
    text = outside + ", which the map does not hold, is write protected";
  }
  return text;
}

ProtectionFinding FindProtection(Link& link, uint32_t productId) {
  ProtectionFinding finding;
  if (link.SerialPort.IsOpen == 0) {
    finding.Why = kPortNotOpen;
    return finding;
  }
  if (link.CurrentBootloaderInfo.Flags.Read == 0) {
    finding.Why = "the bootloader does not offer READ MEMORY";
    return finding;
  }
  std::array<uint8_t, 16> bytes{};
  bytes.fill(0xFF);
  const LinkResult read = link.ReadMemory(link.OptionBytesAddress, 16, bytes.data());
  if (!read.Succeeded()) {
    if (read.Code() == ResultCommandRefused && read.Cause().Kind == FailureKind::Nack) {
      finding.What = ProtectionFinding::Kind::ReadProtected;
    } else {
      finding.Why = "the option bytes could not be read: " + read.CauseText();
    }
    return finding;
  }
  finding.ReadAnswered = true;
  if (!OptionBytesConsistent(link.OptionBytesAddress, bytes.data())) {
    finding.Why = "the option bytes read do not hold their complements";
    return finding;
  }
  const std::optional<std::vector<FlashRange>> ranges =
      WriteProtectedRanges(productId, DecodeOptionBytes(link.OptionBytesAddress, bytes.data()));
  if (!ranges) {
    finding.Why = "the WRP bits of this product are not known";
    return finding;
  }
  finding.Protected = *ranges;
  finding.What =
      ranges->empty() ? ProtectionFinding::Kind::None : ProtectionFinding::Kind::WriteProtected;
  return finding;
}

}  // namespace varnel

namespace varnel::engine {
namespace {

// The product the run talks to: GET ID's answer, else the map's ProductId; 0 when neither.
uint32_t RunProduct(const Run& run) {
  if (run.ProductId != 0) return run.ProductId;
  return run.MapProductId.empty() ? 0 : StrToUl32(run.MapProductId, 16);
}

}  // namespace

const std::vector<FlashRange> kWholeFlash = {{0, uint64_t{1} << 33}};

std::optional<Outcome> CheckAtFlash(Run& run, const LinkResult& result, ExitClass exitClass,
                                    const std::string& message,
                                    const std::vector<FlashRange>& changed) {
  if (result.Succeeded()) return std::nullopt;
  // Only a refusal or a read-back that differs may come from protection; a device that went
  // silent or out of step is asked nothing more.
  const LinkCause& cause = result.Cause();
  if (cause.Kind != FailureKind::Nack && cause.Kind != FailureKind::Mismatch) {
    return run.Fail(exitClass, message, result);
  }
  const ProtectionFinding found = FindProtection(run.State.Link, RunProduct(run));
  const std::string said = " (" + result.CauseText() + ")";
  switch (found.What) {
    case ProtectionFinding::Kind::ReadProtected:
      return run.Fail(ExitClass::Protected, message, std::string(kReadProtectionWayOut) + said);
    case ProtectionFinding::Kind::WriteProtected: {
      std::vector<FlashRange> where = changed;
      if (cause.Kind == FailureKind::Mismatch)
        where = {{cause.Address, uint64_t{cause.Address} + 1}};
      if (!Overlap(where, found.Protected)) break;
      return run.Fail(
          ExitClass::Protected, message,
          ProtectedPagesText(found.Protected, run.Map()) + "; " + kWriteProtectionWayOut + said);
    }
    case ProtectionFinding::Kind::Unknown:
      if (found.ReadAnswered && changed.empty()) break;  // a read: read protection is not on
      return run.Fail(exitClass, message,
                      result.CauseText() + "; protection unknown: " + found.Why);
    case ProtectionFinding::Kind::None:
      break;
  }
  return run.Fail(exitClass, message, result);
}

}  // namespace varnel::engine
