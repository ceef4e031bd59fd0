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
// both when the bootloader lists both. False when nothing could be erased.
bool EraseAll(Link& link) {
  if (link.SerialPort.IsOpen == 0) return false;
  const CommandSet& flags = link.CurrentBootloaderInfo.Flags;
  if (flags.Erase == 0 && flags.ExtendedErase == 0) return false;
  if (flags.Erase != 0) {
    CommandRecord erase;
    erase.Code = 0x43;
    erase.Length = 0;
    erase.Count = 0xFF;
    if (link.SendCommand(erase) != ResultOk) return false;
  }
  if (flags.ExtendedErase != 0) {
    CommandRecord erase;
    erase.Code = 0x44;
    erase.Length = 0;
    erase.ExtendedPageCount = 0xFFFF;
    if (link.SendCommand(erase) != ResultOk) return false;
  }
  return true;
}

constexpr uint16_t kMassEraseCount = 0xFFFF;

}  // namespace

Outcome EraseCommand(Run& run) {
  bool erasePending = true;
  while (erasePending && run.WordIndex < run.Last) {
    ++run.WordIndex;
    const std::string option = run.Current();
    if (IsCommandWord(option)) return Outcome::Continue;
    if (!IsOptionWord(option)) return run.BadParameter(run.WordIndex);
    run.ConsumedThrough = run.WordIndex;
    if (option == "--sec" && run.WordIndex == run.Last) return Outcome::Continue;  // no count
    ++run.WordIndex;  // the word after the option: its value (for "--sec" the count)
    if (option != "--all" && run.WordIndex <= run.Last) run.ConsumedThrough = run.WordIndex;

    Outcome routines = DeviceRoutines(run, RoutineCaller::Erase);
    if (routines != Outcome::Continue) return routines;
    run.host.SetStatusText(msg::Erasing);

    if (option == "--all") {
      erasePending = false;
      EraseAll(run.state.link);  // a failed erase of everything does not end the run
    } else if (option == "--sec") {
      const std::string& countWord = run.Current();
      const int count = DecimalValue(countWord);
      const auto count16 = static_cast<uint16_t>(count);
      // The sector numbers must all be in the vector, and the count the device is sent must not
      // name more sectors than were given (a negative count is only the mass-erase code).
      const std::size_t available = run.Last - run.WordIndex;
      const bool fits =
          count >= 0 ? static_cast<std::size_t>(count) <= available && count < kMassEraseCount
                     : count16 == kMassEraseCount;
      if (!fits) return run.Fail(Format(msg::BadParameter, countWord));
      std::vector<uint16_t> sectors(count > 0 ? static_cast<std::size_t>(count) : 1u, 0);
      for (int j = 0; j < count; ++j) {
        run.Take();
        sectors[static_cast<std::size_t>(j)] = static_cast<uint16_t>(DecimalValue(run.Current()));
      }
      erasePending = false;
      if (run.state.link.ErasePages(count16, sectors.data()) != ResultOk) {
        return run.Fail(msg::EraseFailed);
      }
      ++run.WordIndex;
    }
    // Any other option word erases nothing; its value word has been passed over.
    if (run.WordIndex > run.Last) return Outcome::EndOfRun;
  }
  return Outcome::Continue;
}

Outcome UploadCommand(Run& run) {
  for (;;) {
    OptionStep step = NextOption(run);
    if (step == OptionStep::Fail) return Outcome::Fail;
    if (step == OptionStep::End) break;
    std::string option = run.Current();
    std::string value;
    if (!TakeValue(run, value)) break;
    if (option == "--fn") run.ImageFileName = value;
  }
  if (!run.ImageFileName) return run.Fail(Format(msg::FileDoesNotExist, ""));
  const std::string fileName = *run.ImageFileName;

  run.host.SetStatusText(msg::Uploading);
  std::unique_ptr<CMyImage> image;
  CreateEmptyImage(image);
  CreateImageFromMap(run.state.maps.CurrentDeviceMap.get(), image);  // one 0xFF element per page

  int count = 0;
  if (image && GetImageElementCount(image.get(), &count) == ImageOk) {
    for (int i = 0; i < count; ++i) {
      ImageElement element;
      if (GetImageElement(image.get(), i, &element) != ImageOk) continue;
      std::vector<uint8_t> buffer(element.Size == 0 ? 1u : element.Size);
      if (run.state.link.ReadBlocks(element.Address, buffer.data(), element.Size) != ResultOk) {
        return run.Fail(msg::UploadFailed);
      }
      SetImageElement(image.get(), i, false, element.Address, element.Size, buffer.data());
    }
  }
  if (!image || !SaveImageSafely(*image, fileName)) {
    return run.Fail(Format(msg::CannotWriteFile, fileName));
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
