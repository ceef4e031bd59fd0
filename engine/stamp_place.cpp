// Where the serial number of "-s" may go: what the plan's steps erase and write before and after
// it, page by page, said by one overload per step.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/format.h"
#include "engine/production.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

std::string Hex32(uint32_t value) {
  return Format("0x{:08X}", value);
}

// The map pages a byte range touches: indexes into map.Pages.
std::vector<std::size_t> PagesOf(const DeviceMap& map, uint64_t start, uint64_t end) {
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < map.Pages.size(); ++i) {
    const MapPage& page = map.Pages[i];
    if (start < uint64_t{page.Address} + page.Size && end > page.Address) pages.push_back(i);
  }
  return pages;
}

// What the steps of a plan erase and write, page by page, and the bytes the downloads write.
struct Footprint {
  std::vector<bool> Erased;  // per map page
  std::vector<bool> Written;
  std::vector<std::pair<uint64_t, uint64_t>> Data;  // [start, end) the downloads write
};

Footprint EmptyFootprint(const DeviceMap& map) {
  Footprint footprint;
  footprint.Erased.assign(map.Pages.size(), false);
  footprint.Written.assign(map.Pages.size(), false);
  return footprint;
}

// A download's data as the check read them (a raw file already placed), cut to the map.
void AddDownload(const CMyImage& file, const DeviceMap& map, Footprint& footprint) {
  std::unique_ptr<CMyImage> copy;
  if (CreateEmptyImage(copy) != ImageOk || !copy) return;
  for (int e = 0; e < file.ElementCount(); ++e) {
    const CMyImage::View v = file.ElementView(e);
    copy->SetElement(e, true, v.Address, v.Size, v.Data);
  }
  CMyImage& image = *copy;
  DeviceMap all = map;
  for (MapPage& page : all.Pages) page.Selected = true;
  image.ClipToMap(all);
  for (int e = 0; e < image.ElementCount(); ++e) {
    const CMyImage::View v = image.ElementView(e);
    if (v.Size == 0) continue;
    const uint64_t start = v.Address;
    const uint64_t end = start + v.Size;
    footprint.Data.emplace_back(start, end);
    for (std::size_t page : PagesOf(map, start, end)) footprint.Written[page] = true;
  }
}

void AddErase(const EraseStep& step, const DeviceMap& map, Footprint& footprint) {
  if (step.What == EraseStep::Kind::All || step.What == EraseStep::Kind::Mass) {
    std::fill(footprint.Erased.begin(), footprint.Erased.end(), true);
    return;
  }
  for (uint32_t page : step.Pages) {
    for (std::size_t p = 0; p < map.Pages.size(); ++p) {
      if (map.Pages[p].Index == page) footprint.Erased[p] = true;
    }
  }
}

// What each step does to the flash of `map`, one overload per step: a new step does not compile
// here until what it erases or writes is said. False ends the steps that work on this map.
class FootprintVisitor {
 public:
  FootprintVisitor(const DeviceMap& map, Footprint& footprint, bool stopAtIdentify)
      : map_(map), footprint_(footprint), stopAtIdentify_(stopAtIdentify) {}

  // Another "-i": the steps after it work on that map.
  bool operator()(const IdentifyStep&) {
    if (stopAtIdentify_) return false;
    footprint_ = EmptyFootprint(map_);
    return true;
  }
  bool operator()(const EraseStep& step) {
    AddErase(step, map_, footprint_);
    return true;
  }
  // A file the check did not read (an earlier step writes it) has no bytes known yet.
  bool operator()(const DownloadStep& step) {
    if (step.Contents) AddDownload(*step.Contents, map_, footprint_);
    return true;
  }
  // Removing read protection erases the whole flash.
  bool operator()(const ProtectStep& step) {
    if (step.What == ProtectStep::Kind::DisableRead) {
      std::fill(footprint_.Erased.begin(), footprint_.Erased.end(), true);
    }
    return true;
  }
  // Reads, the port, the lines, the option bytes, a jump and the stamp itself leave the flash.
  bool operator()(const ConnectStep&) { return true; }
  bool operator()(const LineStep&) { return true; }
  bool operator()(const UploadStep&) { return true; }
  bool operator()(const CompareStep&) { return true; }
  bool operator()(const OptionGetStep&) { return true; }
  bool operator()(const OptionFileStep&) { return true; }
  bool operator()(const OptionValuesStep&) { return true; }
  bool operator()(const GoStep&) { return true; }
  bool operator()(const StampStep&) { return true; }
  bool operator()(const SurveyStep&) { return true; }
  // The RAM flasher's own load goes to RAM; what it erases and writes are the steps after it.
  bool operator()(const FlasherStep&) { return true; }

 private:
  const DeviceMap& map_;
  Footprint& footprint_;
  bool stopAtIdentify_;
};

// What the steps from `first` up to (not including) `end` do to the flash of `map`.
Footprint FootprintOf(const Plan& plan, std::size_t first, std::size_t end, const DeviceMap& map,
                      bool stopAtIdentify) {
  Footprint footprint = EmptyFootprint(map);
  FootprintVisitor visitor(map, footprint, stopAtIdentify);
  for (std::size_t n = first; n < end; ++n) {
    if (!std::visit(visitor, plan.Steps[n].Action)) break;
  }
  return footprint;
}

}  // namespace

std::string StampPlaceProblem(const Plan& plan, std::size_t stampStep, const DeviceMap& map,
                              uint32_t address, uint32_t length) {
  const uint64_t start = address;
  const uint64_t end = start + length;
  const std::vector<std::size_t> pages = PagesOf(map, start, end);
  uint64_t covered = 0;
  for (std::size_t p : pages) {
    const MapPage& page = map.Pages[p];
    covered += std::min<uint64_t>(end, uint64_t{page.Address} + page.Size) -
               std::max<uint64_t>(start, page.Address);
  }
  const std::string where = Hex32(address) + "-" + Hex32(static_cast<uint32_t>(end - 1));
  if (pages.empty() || covered != length) return where + " lies outside the device's flash";

  const Footprint before = FootprintOf(plan, 0, stampStep, map, false);
  for (std::size_t p : pages) {
    if (!before.Erased[p] && !before.Written[p]) {
      return where + " lies in page " + std::to_string(map.Pages[p].Index) +
             ", which this run neither erases nor downloads into before -s";
    }
  }
  for (const auto& [dataStart, dataEnd] : before.Data) {
    if (start < dataEnd && end > dataStart) {
      return where + " overlaps the data the download writes at " +
             Hex32(static_cast<uint32_t>(std::max(start, dataStart)));
    }
  }
  // What comes after the stamp must leave it as it was written.
  const Footprint after = FootprintOf(plan, stampStep + 1, plan.Steps.size(), map, true);
  for (std::size_t p : pages) {
    if (after.Erased[p]) {
      return where + " lies in page " + std::to_string(map.Pages[p].Index) +
             ", which this run erases after -s";
    }
  }
  for (const auto& [dataStart, dataEnd] : after.Data) {
    if (start < dataEnd && end > dataStart) {
      return where + " would be written over by the download after -s at " +
             Hex32(static_cast<uint32_t>(std::max(start, dataStart)));
    }
  }
  return "";
}

}  // namespace varnel::engine
