// The device-routine step of "-e" and "-d": when the device map names a routine file for the
// bootloader's version, the file's data are written into the device and verified.
#include <filesystem>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

constexpr unsigned kRoutinePauseMs = 100;

std::string VersionText(uint8_t version) {
  return Format("{:x}.{:x}", version >> 4, version & 0x0F);
}

std::string MismatchText(RoutineCaller caller, uint32_t address) {
  if (caller == RoutineCaller::Download) {
    return Format(msg::kRoutineMismatchDownload, msg::kDataNotMatching, address,
                  msg::kPageMayBeProtected);
  }
  return Format(msg::kRoutineMismatchErase, msg::kDataNotMatching, address,
                msg::kPageMayBeProtected);
}

bool FetchElement(const CMyImage* image, int index, uint32_t& address, std::vector<uint8_t>& data) {
  ImageElement element;
  if (GetImageElement(image, index, &element) != ImageOk) return false;
  address = element.Address;
  data.assign(element.Size, 0);
  element.Data = data.data();
  return element.Size == 0 || GetImageElement(image, index, &element) == ImageOk;
}

// A routine file that cannot be loaded: the engine's own box, and the run ends with -1.
Outcome Unloadable(Run& run, const std::string& routinePath) {
  run.Host.ShowMessageBox(msg::kUnableToLoadRoutine + routinePath + msg::kUnableToLoadRoutineEnd);
  run.State.LastError.Class = ExitClass::RoutineFile;
  return Outcome::RoutineUnloadable;
}

}  // namespace

Outcome DeviceRoutines(Run& run, RoutineCaller caller) {
  // The routine files are for the bootloaders of other lines; the RAM flasher runs on the F1
  // high-density line only, and while it runs the ROM bootloader is not there to ask.
  if (run.Flasher) return Outcome::Continue;
  Link& link = run.State.Link;
  CommandSet commands;
  uint8_t version = 0;
  std::string versionText;
  if (link.GetCommands(&commands, &version).Succeeded()) versionText = VersionText(version);

  CIni ini(run.State.Maps.MapFilePath);
  if (!ini.HasProductKey(versionText)) return Outcome::Continue;
  const std::string routine = ini.ReadString("Product", versionText, "");

  // "-e" looks beside the program's own file, "-d" beside the program its command line names.
  const std::string program =
      caller == RoutineCaller::Erase ? run.Host.ExecutablePath() : run.Host.Argv0();
  const std::filesystem::path folder = platform::PathOf(program).parent_path();
  const std::string routinePath =
      platform::Utf8Of(folder / "STM8_Routines" / platform::PathOf(routine));
  if (routine.empty()) return Outcome::Continue;
  // A routine named outside STM8_Routines/ (an absolute path, "..") is never loaded: the map asks
  // for something this step will not do, so the run stops as for a routine that cannot be read.
  if (!StaysInFolder(routine)) {
    return Unloadable(run, routinePath);
  }
  if (!FileExists(routinePath)) return Outcome::Continue;

  std::unique_ptr<CMyImage> image;
  if (OpenImageFile(routinePath.c_str(), image) != ImageOk || !image) {
    return Unloadable(run, routinePath);
  }
  int count = 0;
  GetImageElementCount(image.get(), &count);
  for (int i = 0; i < count; ++i) {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    if (!FetchElement(image.get(), i, address, data)) continue;
    // The result is not consulted: the verification below finds a write that did not take.
    (void)link.WriteBlocks(address, data.data(), static_cast<uint32_t>(data.size()), false);
  }
  run.Host.Pause(kRoutinePauseMs);
  for (int i = 0; i < count; ++i) {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    if (!FetchElement(image.get(), i, address, data)) continue;
    const LinkResult verified =
        link.VerifyBlocks(address, data.data(), static_cast<uint32_t>(data.size()), false);
    if (!verified.Succeeded()) {
      run.Fail(ExitClass::Protected, MismatchText(caller, address), verified);
      return Outcome::FailPortOpen;
    }
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
