// What clipping an image to a device map drops: the ranges of bytes that lie in no selected
// writable page, for the warnings of the loader and the dry run of varnel-image.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "image/image.h"

namespace varnel {

namespace {

// The qualifying pages as sorted, joined half-open intervals.
std::vector<std::pair<uint64_t, uint64_t>> WritableSpans(const DeviceMap& map) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  // The smaller of the two counts bounds the loop, so a PageCount larger than the table cannot
  // index past Pages.
  const size_t count = std::min<size_t>(map.PageCount, map.Pages.size());
  for (size_t i = 0; i < count; ++i) {
    const MapPage& page = map.Pages[i];
    // Must stay the same page test as in ClipToMap, or the report would differ from what clipping
    // drops.
    if (!page.Selected || (page.Type & 1u) == 0 || page.Size == 0) continue;
    spans.emplace_back(page.Address, uint64_t{page.Address} + page.Size);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint64_t, uint64_t>> joined;
  for (const auto& span : spans) {
    // Sorted starts make it enough to compare with the last joined span. Touching pages join too:
    // 0x0-0x400 and 0x400-0x800 become 0x0-0x800. The max keeps the longer end when one page lies
    // inside another.
    if (!joined.empty() && span.first <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, span.second);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

void AddRange(std::vector<std::pair<uint64_t, uint64_t>>& out, uint64_t from, uint64_t to) {
  if (from >= to) return;
  out.emplace_back(from, to);
}

}  // namespace

std::vector<AddressRange> BytesOutsideMap(const CMyImage& image, const DeviceMap& map) {
  const auto spans = WritableSpans(map);
  std::vector<std::pair<uint64_t, uint64_t>> dropped;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    uint64_t from = v.Address;
    const uint64_t end = from + v.Size;
    // `from` is the first byte of the element not yet accounted for. An element 0x100-0x200 with a
    // span 0x140-0x180 drops 0x100-0x140 here, moves `from` to 0x180, and the call after the loop
    // adds 0x180-0x200.
    for (const auto& [spanStart, spanEnd] : spans) {
      if (from >= end) break;
      if (spanEnd <= from) continue;
      if (spanStart >= end) break;
      // Adds nothing when the span starts at or before `from`, because AddRange ignores empty and
      // reversed ranges.
      AddRange(dropped, from, spanStart);
      from = std::max(from, spanEnd);
    }
    AddRange(dropped, from, end);
  }
  // Elements may be unordered or overlap, so their gaps are sorted and joined; an address dropped
  // from two elements counts once.
  std::sort(dropped.begin(), dropped.end());
  std::vector<AddressRange> ranges;
  uint64_t joinedEnd = 0;
  for (const auto& [from, to] : dropped) {
    if (!ranges.empty() && from <= joinedEnd) {
      if (to > joinedEnd) {
        joinedEnd = to;
        ranges.back().Last = static_cast<uint32_t>(to - 1);
      }
      continue;
    }
    // An exclusive end of 2^32 does not fit 32 bits, but its inclusive Last, 0xFFFFFFFF, does.
    ranges.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to - 1)});
    joinedEnd = to;
  }
  return ranges;
}

uint64_t RangeBytes(const std::vector<AddressRange>& ranges) {
  uint64_t total = 0;
  // Widened before the arithmetic, so the full range 0 to 0xFFFFFFFF counts 2^32 bytes instead of
  // wrapping to 0.
  for (const AddressRange& range : ranges) total += uint64_t{range.Last} - range.First + 1;
  return total;
}

std::string DroppedBytesText(const std::vector<AddressRange>& ranges, size_t shown) {
  char text[64];
  // The total covers the ranges beyond `shown` as well.
  const uint64_t total = RangeBytes(ranges);
  std::snprintf(text, sizeof text, "%" PRIu64 " byte%s", total, total == 1 ? "" : "s");
  std::string out = text;
  out += total == 1 ? " lies" : " lie";
  out += " outside the device's flash and are not written:";
  for (size_t i = 0; i < ranges.size() && i < shown; ++i) {
    std::snprintf(text, sizeof text, "%s 0x%08" PRIX32 "-0x%08" PRIX32, i == 0 ? "" : ",",
                  ranges[i].First, ranges[i].Last);
    out += text;
  }
  if (ranges.size() > shown) {
    std::snprintf(text, sizeof text, " and %zu more range%s", ranges.size() - shown,
                  ranges.size() - shown == 1 ? "" : "s");
    out += text;
  }
  return out;
}

}  // namespace varnel
