// "-e" erases the whole flash or a list of sectors; "-u" reads every page of the device map into
// a firmware file.
#include <algorithm>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

// The erase of "--all": ERASE with the global count, EXTENDED ERASE with the mass-erase code, or
// both when the bootloader lists both.
LinkResult EraseAll(Link& link) {
  if (link.SerialPort.IsOpen == 0) return PortClosedResult();
  const CommandSet& flags = link.CurrentBootloaderInfo.Flags;
  if (flags.Erase == 0 && flags.ExtendedErase == 0) {
    return NotOfferedResult("ERASE (0x43) or EXTENDED ERASE (0x44)");
  }
  if (flags.Erase != 0) {
    CommandRecord erase;
    erase.Code = CodeOf(Opcode::Erase);
    erase.Length = 0;
    erase.Count = kGlobalEraseCount;
    if (LinkResult r = link.SendCommand(erase); !r.Succeeded()) return r;
  }
  if (flags.ExtendedErase != 0) {
    CommandRecord erase;
    erase.Code = CodeOf(Opcode::ExtendedErase);
    erase.Length = 0;
    erase.ExtendedPageCount = kMassEraseCode;
    if (LinkResult r = link.SendCommand(erase); !r.Succeeded()) return r;
  }
  return {};
}

constexpr uint16_t kMassEraseCount = kMassEraseCode;

// The page numbers of "--sec", checked by the check before the run against the map and against
// EXTENDED ERASE's codes; ERASE, if that is what the bootloader speaks, takes one byte each.
Outcome PageNumbers(Run& run, const EraseStep& step, std::vector<uint16_t>& pages) {
  const CommandSet& flags = run.State.Link.CurrentBootloaderInfo.Flags;
  const uint32_t highest = flags.Erase != 0 ? 0xFF : 0xFFFF;
  for (std::size_t i = 0; i < step.Pages.size(); ++i) {
    if (step.Pages[i] > highest) {
      return run.Fail(ExitClass::Usage, Format(msg::kBadParameter, step.PageWords[i]));
    }
    pages.push_back(static_cast<uint16_t>(step.Pages[i]));
  }
  return Outcome::Continue;
}

// The flash of the map's pages by number.
std::vector<FlashRange> PageRanges(const Run& run, const std::vector<uint16_t>& pages) {
  std::vector<FlashRange> ranges;
  const DeviceMap* map = run.Map();
  for (const uint16_t n : pages) {
    if (map == nullptr || n >= map->Pages.size()) continue;
    const MapPage& page = map->Pages[n];
    ranges.push_back({page.Address, uint64_t{page.Address} + page.Size});
  }
  return ranges;
}

// Erases what the step asks for. A flash that was not erased must not go on to a download that
// would leave the old firmware around the new image.
Outcome EraseNow(Run& run, const EraseStep& step, const std::vector<uint16_t>& pages) {
  if (run.Flasher) return FlasherErase(run, step, pages);
  Link& link = run.State.Link;
  if (step.What == EraseStep::Kind::All) {
    if (auto failed = CheckAtFlash(run, EraseAll(link), ExitClass::EraseFailed, msg::kEraseFailed,
                                   kWholeFlash)) {
      return *failed;
    }
    run.ErasedAll = true;
    return Outcome::Continue;
  }
  if (step.What == EraseStep::Kind::Mass) {
    const uint16_t page = 0;
    if (auto failed = CheckAtFlash(run, link.ErasePages(kMassEraseCount, &page),
                                   ExitClass::EraseFailed, msg::kEraseFailed, kWholeFlash)) {
      return *failed;
    }
    run.ErasedAll = true;
    return Outcome::Continue;
  }
  if (auto failed =
          CheckAtFlash(run, link.ErasePages(static_cast<uint16_t>(pages.size()), pages.data()),
                       ExitClass::EraseFailed, msg::kEraseFailed, PageRanges(run, pages))) {
    return *failed;
  }
  run.ErasedPages.insert(pages.begin(), pages.end());
  return Outcome::Continue;
}

}  // namespace

// Every option word of "-e" runs the device routines and shows "Erasing..."; the one that erases
// then erases.
Outcome EraseFlash(Run& run, const EraseStep& step) {
  std::vector<uint16_t> pages;
  if (Outcome checked = PageNumbers(run, step, pages); checked != Outcome::Continue) {
    return checked;
  }
  Outcome routines = DeviceRoutines(run, RoutineCaller::Erase);
  if (routines != Outcome::Continue) return routines;
  run.Host.SetStatusText(msg::kErasing);
  if (step.What == EraseStep::Kind::None) return Outcome::Continue;
  return EraseNow(run, step, pages);
}

namespace {

uint64_t SelectedBytes(const DeviceMap& map) {
  uint64_t total = 0;
  for (const MapPage& page : map.Pages) total += page.Selected ? page.Size : 0;
  return total;
}

// Reads every page of the map into `image`, page by page as the device answers, with the
// percentage of the bytes read.
Outcome ReadPages(Run& run, const DeviceMap* map, std::unique_ptr<CMyImage>& image) {
  CreateEmptyImage(image);
  if (!image) {
    return run.Fail(ExitClass::Failure, msg::kUploadFailed,
                    "the image of the device's pages cannot be made");
  }
  LoaderHost& host = run.Host;
  host.SetProgressRange(0, 100);
  host.SetProgressPos(0);
  host.ShowProgressBar();
  host.SetPercentText("0%");
  host.ShowPercentText();
  const uint64_t total = map != nullptr ? SelectedBytes(*map) : 0;
  uint64_t done = 0;
  LinkResult failed;
  const bool read = ReadPagesInto(map, *image, [&](uint32_t address, uint8_t* data, uint32_t size) {
    // A signal stops the upload between pages.
    if (platform::EndingSignal() != 0) return false;
    failed = ReadFlash(run, address, data, size);
    if (!failed.Succeeded()) return false;
    done += size;
    host.PieceDone(size);
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    host.SetPercentText(std::to_string(percent) + "%");
    host.SetProgressPos(percent);
    host.PumpOneEvent();
    return true;
  });
  if (auto stopped = StopIfSignalled(run)) return *stopped;
  if (!read) {
    return *CheckAtFlash(run, failed, ExitClass::Failure, msg::kUploadFailed, {});
  }
  return Outcome::Continue;
}

}  // namespace

bool UploadRangeValue(const std::string& word, bool hex, uint32_t& value) {
  const bool prefixed = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  if (hex || prefixed) return HexNumber(word, 0xFFFFFFFF, value);
  return DecimalNumber(word, 0xFFFFFFFF, value);
}

DeviceMap RangeOfMap(const DeviceMap& map, uint32_t address, uint32_t length) {
  DeviceMap part;
  const uint64_t end = uint64_t{address} + length;
  for (const MapPage& page : map.Pages) {
    const uint64_t from = std::max<uint64_t>(address, page.Address);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{page.Address} + page.Size);
    if (from >= to) continue;
    MapPage piece = page;
    piece.Address = static_cast<uint32_t>(from);
    piece.Size = static_cast<uint32_t>(to - from);
    piece.Selected = true;
    part.Pages.push_back(piece);
  }
  std::sort(part.Pages.begin(), part.Pages.end(),
            [](const MapPage& a, const MapPage& b) { return a.Address < b.Address; });
  part.PageCount = static_cast<uint32_t>(part.Pages.size());
  return part;
}

std::string RangeOutsideMap(const DeviceMap& map, uint32_t address, uint32_t length) {
  const uint64_t end = uint64_t{address} + length;
  uint64_t at = address;
  for (const MapPage& page : RangeOfMap(map, address, length).Pages) {
    if (page.Address > at) break;
    at = std::max<uint64_t>(at, uint64_t{page.Address} + page.Size);
  }
  if (at >= end) return "";
  uint64_t stop = end;
  for (const MapPage& page : RangeOfMap(map, address, length).Pages) {
    if (page.Address > at) {
      stop = page.Address;
      break;
    }
  }
  return Format("0x{:08X}-0x{:08X} lies outside the device map's pages", at, stop - 1);
}

// The file and the map were checked before the run.
Outcome UploadFlash(Run& run, const UploadStep& step) {
  const std::string fileName = step.File.value_or("");
  run.Host.SetStatusText(msg::kUploading);
  std::unique_ptr<CMyImage> image;
  const DeviceMap* map = run.Map();
  DeviceMap range;
  if (step.Address && step.Length) {
    range = RangeOfMap(*map, *step.Address, *step.Length);
    map = &range;
  }
  if (Outcome read = ReadPages(run, map, image); read != Outcome::Continue) return read;
  if (!SaveImageSafely(*image, fileName)) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kCannotWriteFile, fileName));
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
