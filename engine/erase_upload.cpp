// "-e" erases the whole flash or a list of sectors; "-u" reads every page of the device map into
// a firmware file.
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
  for (const std::string& word : step.PageWords) {
    uint32_t page = 0;
    if (!DecimalNumber(word, highest, page)) {
      return run.Fail(ExitClass::Usage, Format(msg::kBadParameter, word));
    }
    pages.push_back(static_cast<uint16_t>(page));
  }
  return Outcome::Continue;
}

// Erases what the step asks for. A flash that was not erased must not go on to a download that
// would leave the old firmware around the new image.
Outcome EraseNow(Run& run, const EraseStep& step, const std::vector<uint16_t>& pages) {
  Link& link = run.State.Link;
  if (step.What == EraseStep::Kind::All) {
    if (auto failed = Check(run, EraseAll(link), ExitClass::EraseFailed, msg::kEraseFailed)) {
      return *failed;
    }
    run.ErasedAll = true;
    return Outcome::Continue;
  }
  if (step.What == EraseStep::Kind::Mass) {
    const uint16_t page = 0;
    if (auto failed = Check(run, link.ErasePages(kMassEraseCount, &page), ExitClass::EraseFailed,
                            msg::kEraseFailed)) {
      return *failed;
    }
    run.ErasedAll = true;
    return Outcome::Continue;
  }
  if (auto failed = Check(run, link.ErasePages(static_cast<uint16_t>(pages.size()), pages.data()),
                          ExitClass::EraseFailed, msg::kEraseFailed)) {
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

// Reads every page of the map into `image`, page by page as the device answers.
Outcome ReadPages(Run& run, const DeviceMap* map, std::unique_ptr<CMyImage>& image) {
  CreateEmptyImage(image);
  if (!image) {
    return run.Fail(ExitClass::Failure, msg::kUploadFailed,
                    "the image of the device's pages cannot be made");
  }
  Link& link = run.State.Link;
  LinkResult failed;
  LoaderHost& host = run.Host;
  const bool read = ReadPagesInto(map, *image, [&](uint32_t address, uint8_t* data, uint32_t size) {
    // A signal stops the upload between pages; RunLoader names the run interrupted.
    if (platform::EndingSignal() != 0) return false;
    failed = link.ReadBlocks(address, data, size);
    if (failed.Succeeded()) host.PieceDone(size);
    return failed.Succeeded();
  });
  if (auto stopped = StopIfSignalled(run)) return *stopped;
  if (!read) return run.Fail(ExitClass::Failure, msg::kUploadFailed, failed);
  return Outcome::Continue;
}

}  // namespace

// The file and the map were checked before the run.
Outcome UploadFlash(Run& run, const UploadStep& step) {
  const std::string fileName = step.File.value_or("");
  run.Host.SetStatusText(msg::kUploading);
  std::unique_ptr<CMyImage> image;
  if (Outcome read = ReadPages(run, run.Map(), image); read != Outcome::Continue) return read;
  if (!SaveImageSafely(*image, fileName)) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kCannotWriteFile, fileName));
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
