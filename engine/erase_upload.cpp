// "-e" erases the whole flash or a list of sectors; "-u" reads every page of the device map into
// a firmware file.
#include <memory>
#include <vector>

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
// EXTENDED ERASE reserves the page numbers from 0xFFF0 on for its special erases.
constexpr uint32_t kHighestExtendedPage = 0xFFEF;

// The sector list of "--sec" at WordIndex (the count): every number must be a page of the current
// map (when one is loaded) and fit the erase command the bootloader speaks, one byte for ERASE,
// below the special codes for EXTENDED ERASE. On success WordIndex is on the last number. A
// count of -1 is the mass-erase code and reads no numbers.
Outcome ReadSectorList(Run& run, uint16_t& count16, std::vector<uint16_t>& sectors) {
  const std::string& countWord = run.Current();
  if (countWord == "-1") {
    count16 = kMassEraseCount;
    sectors.assign(1, 0);
    return Outcome::Continue;
  }
  uint32_t count = 0;
  // The sector numbers must all be in the vector, and the count the device is sent must not
  // name more sectors than were given.
  const std::size_t available = run.Last - run.WordIndex;
  if (!DecimalNumber(countWord, kMassEraseCount - 1, count) || count == 0 || count > available) {
    return run.Fail(Format(msg::kBadParameter, countWord));
  }
  // A dry run does not know yet which erase command the bootloader speaks.
  const CommandSet& flags = run.State.Link.CurrentBootloaderInfo.Flags;
  uint32_t highest = flags.Erase != 0 && !run.Dry ? 0xFF : kHighestExtendedPage;
  const DeviceMap* map = run.Map();
  if (map != nullptr && !map->Pages.empty() && map->Pages.size() - 1 < highest) {
    highest = static_cast<uint32_t>(map->Pages.size() - 1);
  }
  sectors.assign(count, 0);
  for (uint32_t j = 0; j < count; ++j) {
    run.Take();
    uint32_t sector = 0;
    if (!DecimalNumber(run.Current(), highest, sector)) {
      return run.Fail(Format(msg::kBadParameter, run.Current()));
    }
    sectors[j] = static_cast<uint16_t>(sector);
  }
  count16 = static_cast<uint16_t>(count);
  return Outcome::Continue;
}

}  // namespace

namespace {

// Erases what the option asked for; the sector list was read and checked before.
Outcome EraseNow(Run& run, const std::string& option, uint16_t count16,
                 const std::vector<uint16_t>& sectors) {
  Link& link = run.State.Link;
  // A flash that was not erased must not go on to a download that would leave the old firmware
  // around the new image.
  if (option == "--all") {
    if (OptionVerdict failed = Check(run, EraseAll(link), msg::kEraseFailed)) return *failed;
    run.ErasedAll = true;
  } else {
    if (OptionVerdict failed =
            Check(run, link.ErasePages(count16, sectors.data()), msg::kEraseFailed)) {
      return *failed;
    }
    if (count16 == kMassEraseCount) {
      run.ErasedAll = true;
    } else {
      run.ErasedPages.insert(sectors.begin(), sectors.end());
    }
  }
  return Outcome::Continue;
}

}  // namespace

Outcome EraseCommand(Run& run) {
  // The first option that erases ends the command; any other erases nothing and passes over its
  // value word.
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    if (option == "--sec" && run.WordIndex == run.Last) return Outcome::Continue;  // no count
    ++run.WordIndex;  // the word after the option: its value (for "--sec" the count)
    if (option != "--all" && run.WordIndex <= run.Last) run.ConsumedThrough = run.WordIndex;

    // A sector list is read and checked before anything is sent to the device.
    uint16_t count16 = 0;
    std::vector<uint16_t> sectors;
    if (option == "--sec") {
      Outcome list = ReadSectorList(run, count16, sectors);
      if (list != Outcome::Continue) return list;
    }
    const bool erases = option == "--all" || option == "--sec";

    if (!run.Dry) {
      Outcome routines = DeviceRoutines(run, RoutineCaller::Erase);
      if (routines != Outcome::Continue) return routines;
      run.Host.SetStatusText(msg::kErasing);
      if (erases) {
        if (Outcome erased = EraseNow(run, option, count16, sectors); erased != Outcome::Continue) {
          return erased;
        }
      }
    }
    if (option == "--sec") ++run.WordIndex;
    if (run.WordIndex > run.Last) return Outcome::EndOfRun;
    if (erases) return Outcome::Continue;
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

namespace {

// Reads every page of the map into `image`, page by page as the device answers.
Outcome ReadPages(Run& run, const DeviceMap* map, std::unique_ptr<CMyImage>& image) {
  CreateEmptyImage(image);
  if (!image) return run.Fail(msg::kUploadFailed, "the image of the device's pages cannot be made");
  Link& link = run.State.Link;
  LinkResult failed;
  const bool read =
      ReadPagesInto(map, *image, [&link, &failed](uint32_t address, uint8_t* data, uint32_t size) {
        failed = link.ReadBlocks(address, data, size);
        return failed.Succeeded();
      });
  if (!read) return run.Fail(msg::kUploadFailed, failed);
  return Outcome::Continue;
}

uint64_t MapBytes(const DeviceMap& map) {
  uint64_t total = 0;
  for (const MapPage& page : map.Pages) total += page.Size;
  return total;
}

}  // namespace

Outcome UploadCommand(Run& run) {
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    std::string value;
    if (TakeValue(run, value) && option == "--fn") run.ImageFileName = value;
    return std::nullopt;
  });
  if (end) return *end;
  if (!run.ImageFileName) return run.Fail(Format(msg::kFileDoesNotExist, ""));
  const std::string fileName = *run.ImageFileName;
  // A file that cannot be saved is refused before the whole flash is read for it.
  if (!OutputWritable(fileName)) return run.Fail(Format(msg::kCannotWriteFile, fileName));
  // A map without pages would make a file without data, which is no copy of the device.
  const DeviceMap* map = run.Map();
  if (map == nullptr) return run.Fail(msg::kUploadFailed, msg::kNoDeviceMap);
  if (MapBytes(*map) == 0) {
    return run.Fail(msg::kUploadFailed, "the device map has no pages");
  }
  if (run.Dry) {
    run.Written.insert(fileName);
    return Outcome::Continue;
  }

  run.Host.SetStatusText(msg::kUploading);
  std::unique_ptr<CMyImage> image;
  if (Outcome read = ReadPages(run, map, image); read != Outcome::Continue) return read;
  if (!SaveImageSafely(*image, fileName)) return run.Fail(Format(msg::kCannotWriteFile, fileName));
  return Outcome::Continue;
}

}  // namespace varnel::engine
