// "-o" reads the option bytes into a file or writes them from a file or from values, "-p" turns
// read and write protection on and off, "-r" makes the bootloader run code at an address. A
// refusal of the device fails the run with its cause, and so does a device that does not answer
// again after the restart these commands cause.
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

constexpr unsigned kProtectionPauseMs = 100;
constexpr uint32_t kLayoutL1 = 0x1FF80000;

using OptionFileBytes = std::array<uint8_t, 16>;

}  // namespace

// The 16 bytes of an option-byte file in the layout `address` selects: the device's own layout,
// except that the file of the 0x1FF80000 layout holds 0xFF where the device holds 0x00 after the
// RDP and user complements (bytes 3 and 7, never read back).
OptionFileBytes LayOutOptionFile(uint32_t address, const OptionValues& v) {
  OptionFileBytes bytes{};
  EncodeOptionBytes(address, v, bytes.data());
  if (address == kLayoutL1) bytes[3] = bytes[7] = 0xFF;
  return bytes;
}

namespace {

// The device restarts after it rewrote its option bytes or its protection: its bootloader must
// answer again before the run goes on. `what` names the work for the message.
Outcome Reactivate(Run& run, const char* what) {
  Link& link = run.State.Link;
  LinkResult r = link.ActivateDevice();
  if (r.Succeeded()) return Outcome::Continue;
  return run.Fail(ExitClass::NoAnswer, Format(msg::kNotBackAfterRestart, what), r);
}

// Writes the run's option values; the device restarts, so the port is opened again and the
// bootloader activated again.
Outcome WriteValues(Run& run) {
  Link& link = run.State.Link;
  if (auto failed = Check(run, link.WriteOptionBytes(run.Values), ExitClass::Protected,
                          msg::kOptionBytesNotWritten)) {
    return *failed;
  }
  if (link.SerialPort.IsOpen != 0) (void)link.ClosePort();
  if (const LinkResult opened = link.OpenPort(); !opened.Succeeded()) {
    return run.Fail(ExitClass::NoAnswer, Format(msg::kNotBackAfterRestart, "the option-byte write"),
                    opened);
  }
  return Reactivate(run, "the option-byte write");
}

}  // namespace

// Saves the option bytes into the step's file (checked writable before the run); a save that
// fails fails the run: the user asked for a file.
Outcome SaveOptionBytes(Run& run, const OptionGetStep& step) {
  const std::string& fileName = step.File;
  Link& link = run.State.Link;
  if (auto failed = CheckAtFlash(run, link.ReadOptionBytes(run.Values), ExitClass::Protected,
                                 msg::kOptionBytesNotRead, {})) {
    return *failed;
  }
  OptionFileBytes bytes = LayOutOptionFile(link.OptionBytesAddress, run.Values);
  std::unique_ptr<CMyImage> image;
  if (CreateEmptyImage(image) != ImageOk || !image ||
      SetImageElement(image.get(), 0, true, link.OptionBytesAddress, 16, bytes.data()) != ImageOk ||
      !SaveImageSafely(*image, fileName)) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kCannotWriteFile, fileName));
  }
  return Outcome::Continue;
}

namespace {

std::string NoOptionBytesText(const std::string& fileName, uint32_t address) {
  return Format("{} holds no option bytes at 0x{:08X}.", fileName, address);
}

}  // namespace

// Writes the option bytes from a file that "-o --get" could have written for this device: one
// element of 16 bytes at the option-byte address (a raw file has no address and holds only the
// 16 bytes) in that address's layout, the complements included. Anything else (a firmware
// file, another device's layout) is refused before anything is sent.
Outcome WriteOptionFile(Run& run, const OptionFileStep& step) {
  const std::string& fileName = step.File;
  std::shared_ptr<CMyImage> image = step.Contents;
  if (!image) {  // a file this run wrote: read now
    if (!FileExists(fileName)) {
      return run.Fail(ExitClass::FileProblem, Format(msg::kFileDoesNotExist, fileName));
    }
    std::unique_ptr<CMyImage> opened;
    if (OpenImageFile(fileName.c_str(), opened) != ImageOk || !opened) {
      CMyImage read(fileName);
      return run.Fail(ExitClass::FileProblem, Format(msg::kCannotOpenFile, fileName),
                      read.ErrorText());
    }
    image = std::move(opened);
  }
  const uint32_t address = run.State.Link.OptionBytesAddress;
  const bool raw = ImageFileExtension(fileName) == ".BIN";
  int count = 0;
  ImageElement element;
  GetImageElementCount(image.get(), &count);
  if (count == 1) GetImageElement(image.get(), 0, &element);
  OptionFileBytes data{};
  bool found = count == 1 && element.Size == 16 && (raw || element.Address == address);
  if (found) {
    element.Data = data.data();
    GetImageElement(image.get(), 0, &element);
    const OptionValues values = DecodeOptionBytes(address, data.data());
    found = LayOutOptionFile(address, values) == data;
    if (found) run.Values = values;
  }
  if (!found) return run.Fail(ExitClass::FileProblem, NoOptionBytesText(fileName, address));
  return WriteValues(run);
}

int OptionKeyIndex(const std::string& key) {
  static constexpr std::array<const char*, 8> kKeys = {"--RDP",  "--User", "--Data0", "--Data1",
                                                       "--WRP0", "--WRP1", "--WRP2",  "--WRP3"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (key == kKeys[i]) return static_cast<int>(i);
  }
  return -1;
}

namespace {

uint8_t& KeyValue(OptionValues& v, int index) {
  switch (index) {
    case 0:
      return v.RDP;
    case 1:
      return v.User;
    case 2:
      return v.Data0;
    case 3:
      return v.Data1;
    case 4:
      return v.WRP0;
    case 5:
      return v.WRP1;
    case 6:
      return v.WRP2;
    default:
      return v.WRP3;
  }
}

}  // namespace

// Values without a key keep the device's current ones; when those cannot be read, the write goes
// ahead only if every value was given (a guess would write read or write protection the user did
// not ask for), and otherwise the run fails with the cause of the read.
Outcome WriteOptionValues(Run& run, const OptionValuesStep& step) {
  const LinkResult read = run.State.Link.ReadOptionBytes(run.Values);
  if (step.Given != 0xFFu) {
    if (auto failed = CheckAtFlash(run, read, ExitClass::Protected, msg::kOptionBytesNotRead, {})) {
      return *failed;
    }
  }
  for (const auto& [key, byte] : step.Values) KeyValue(run.Values, key) = byte;
  return WriteValues(run);
}

namespace {

// One protection change: the command, then (it restarts the device) the pause and a new
// activation. A refusal fails the run with `refused`; a device that does not answer again fails
// it too.
Outcome AfterProtection(Run& run, const LinkResult& result, const char* refused) {
  if (auto failed = Check(run, result, ExitClass::Protected, refused)) return *failed;
  run.Host.Pause(kProtectionPauseMs);
  return Reactivate(run, "the protection change");
}

}  // namespace

Outcome ChangeProtection(Run& run, const ProtectStep& step) {
  Link& link = run.State.Link;
  switch (step.What) {
    case ProtectStep::Kind::EnableWrite:
      return AfterProtection(
          run, link.WriteProtect(static_cast<uint8_t>(step.Sectors.size()), step.Sectors.data()),
          msg::kWriteProtectionNotSet);
    case ProtectStep::Kind::EnableRead:
      return AfterProtection(run, link.ReadoutProtect(), msg::kReadProtectionNotSet);
    case ProtectStep::Kind::DisableRead:
      // The device erases all of its flash before it answers: the wait is the mass erase's.
      return AfterProtection(run, link.ReadoutUnprotect(), msg::kReadProtectionNotRemoved);
    case ProtectStep::Kind::DisableWrite:
      break;
  }
  return AfterProtection(run, link.WriteUnprotect(), msg::kWriteProtectionNotRemoved);
}

Outcome GoTo(Run& run, const GoStep& step) {
  if (!step.Sends) return Outcome::Continue;
  const DeviceMap* map = run.Map();
  uint32_t address = map->Pages.empty() ? 0 : map->Pages.front().Address;
  if (step.Address) address = *step.Address;
  if (auto failed = Check(run, run.State.Link.Go(address), ExitClass::Failure,
                          Format(msg::kGoRefused, address))) {
    return *failed;
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
