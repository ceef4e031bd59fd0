// "-o" reads the option bytes into a file or writes them from a file or from values, "-p" turns
// read and write protection on and off, "-r" makes the bootloader run code at an address. A
// refusal of the device fails the run with its cause, and so does a device that does not answer
// again after the restart these commands cause.
#include <array>
#include <cstdio>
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
  return run.Fail(Format(msg::kNotBackAfterRestart, what), r);
}

// Writes the run's option values; the device restarts, so the port is opened again and the
// bootloader activated again.
Outcome WriteOptionValues(Run& run) {
  Link& link = run.State.Link;
  if (OptionVerdict failed =
          Check(run, link.WriteOptionBytes(run.Values), msg::kOptionBytesNotWritten)) {
    return *failed;
  }
  if (link.SerialPort.IsOpen != 0) (void)link.ClosePort();
  if (const LinkResult opened = link.OpenPort(); !opened.Succeeded()) {
    return run.Fail(Format(msg::kNotBackAfterRestart, "the option-byte write"), opened);
  }
  return Reactivate(run, "the option-byte write");
}

// Saves the option bytes into ImageFileName. A file that cannot be written is refused before the
// device is read, and a save that fails fails the run: the user asked for a file.
Outcome GetOptionBytes(Run& run) {
  const std::string fileName = *run.ImageFileName;
  if (!OutputWritable(fileName)) return run.Fail(Format(msg::kCannotWriteFile, fileName));
  if (run.Dry) {
    run.Written.insert(fileName);
    return Outcome::Continue;
  }
  Link& link = run.State.Link;
  if (OptionVerdict failed =
          Check(run, link.ReadOptionBytes(run.Values), msg::kOptionBytesNotRead)) {
    return *failed;
  }
  OptionFileBytes bytes = LayOutOptionFile(link.OptionBytesAddress, run.Values);
  std::unique_ptr<CMyImage> image;
  if (CreateEmptyImage(image) != ImageOk || !image ||
      SetImageElement(image.get(), 0, true, link.OptionBytesAddress, 16, bytes.data()) != ImageOk ||
      !SaveImageSafely(*image, fileName)) {
    return run.Fail(Format(msg::kCannotWriteFile, fileName));
  }
  return Outcome::Continue;
}

std::string NoOptionBytesText(const std::string& fileName, uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, " holds no option bytes at 0x%08X.", address);
  return fileName + text;
}

// Writes the option bytes from a file that "-o --get" could have written for this device: one
// element of 16 bytes at the option-byte address (a raw file has no address and holds only the
// 16 bytes) in that address's layout, the complements included. Anything else (a firmware
// file, another device's layout) is refused before anything is sent.
Outcome SetOptionBytesFromFile(Run& run, const std::string& fileName) {
  if (run.Dry && run.Written.count(fileName) != 0) return Outcome::Continue;
  std::unique_ptr<CMyImage> image;
  if (OpenImageFile(fileName.c_str(), image) != ImageOk || !image) {
    CMyImage read(fileName);
    return run.Fail(Format(msg::kCannotOpenFile, fileName), read.ErrorText());
  }
  // Which layout the file must have depends on the device, known once "-i" has asked it.
  if (run.Dry) return Outcome::Continue;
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
  if (!found) return run.Fail(NoOptionBytesText(fileName, address));
  return WriteOptionValues(run);
}

// The index of a key among the eight values, or -1.
int KeyIndex(const std::string& key) {
  static constexpr std::array<const char*, 8> kKeys = {"--RDP",  "--User", "--Data0", "--Data1",
                                                       "--WRP0", "--WRP1", "--WRP2",  "--WRP3"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (key == kKeys[i]) return static_cast<int>(i);
  }
  return -1;
}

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

// The key list of "--vals", from the word after "--vals". Every value is checked before the
// device is asked for anything: one byte in hexadecimal, or "Bad parameter". Values without a
// key keep the device's current ones; when those cannot be read, the write goes ahead only if
// every value was given (a guess would write read or write protection the user did not ask
// for), and otherwise the run fails with the cause of the read.
Outcome SetOptionBytesFromValues(Run& run) {
  std::vector<std::pair<int, uint8_t>> pending;
  unsigned given = 0;
  while (run.WordIndex < run.Last) {
    const std::string& word = run.Word(run.WordIndex + 1);
    if (IsCommandWord(word)) break;
    if (!IsOptionWord(word)) return run.BadParameter(run.WordIndex + 1);
    run.Take();
    const int key = KeyIndex(word);
    if (key < 0 || run.WordIndex >= run.Last) continue;
    const std::string& value = run.Word(run.WordIndex + 1);
    if (IsCommandWord(value) || IsOptionWord(value)) continue;  // a key without its value
    run.Take();
    uint8_t byte = 0;
    if (!HexByte(value, byte)) return run.Fail(Format(msg::kBadParameter, value));
    pending.emplace_back(key, byte);
    given |= 1u << key;
  }
  if (run.Dry) return Outcome::Continue;
  const LinkResult read = run.State.Link.ReadOptionBytes(run.Values);
  if (given != 0xFFu) {
    if (OptionVerdict failed = Check(run, read, msg::kOptionBytesNotRead)) return *failed;
  }
  for (const auto& [key, byte] : pending) KeyValue(run.Values, key) = byte;
  return WriteOptionValues(run);
}

// Takes the words up to the end of the vector when an option's words are missing there.
void TakeRest(Run& run) {
  while (run.WordIndex < run.Last) run.Take();
}

}  // namespace

Outcome OptionBytesCommand(Run& run) {
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    if (option == "--get") {
      if (run.Last - run.WordIndex < 2) {
        TakeRest(run);
        return Outcome::Continue;
      }
      run.Take();
      const std::string first = run.Current();
      run.Take();
      if (first == "--fn") run.ImageFileName = run.Current();
      if (!run.ImageFileName) return run.Fail(Format(msg::kCannotWriteFile, ""));
      Outcome outcome = GetOptionBytes(run);
      if (outcome != Outcome::Continue) return outcome;
    } else if (option == "--set") {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
      const std::string kind = run.Current();
      if (kind == "--fn") {
        if (run.WordIndex >= run.Last) return Outcome::Continue;
        run.Take();
        const std::string fileName = run.Current();
        run.ImageFileName = fileName;
        const bool written = run.Dry && run.Written.count(fileName) != 0;
        if (!written && !FileExists(fileName)) {
          return run.Fail(Format(msg::kFileDoesNotExist, fileName));
        }
        Outcome outcome = SetOptionBytesFromFile(run, fileName);
        if (outcome != Outcome::Continue) return outcome;
      } else if (kind == "--vals") {
        Outcome outcome = SetOptionBytesFromValues(run);
        if (outcome != Outcome::Continue) return outcome;
      } else {
        if (run.WordIndex >= run.Last) return Outcome::Continue;
        run.Take();
      }
    } else {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
    }
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

namespace {

// One protection change: the command, then (it restarts the device) the pause and a new
// activation. A refusal fails the run with `refused`; a device that does not answer again fails
// it too.
Outcome ChangeProtection(Run& run, const LinkResult& result, const char* refused) {
  if (OptionVerdict failed = Check(run, result, refused)) return *failed;
  run.Host.Pause(kProtectionPauseMs);
  return Reactivate(run, "the protection change");
}

// The sector list of "--ewp" at WordIndex (the count): a decimal count of 1 to 255 whose sectors
// all stand in the vector, each a decimal number that fits the command's byte. Nothing when the
// count word is a command word (the list is empty and the command runs next).
OptionVerdict ReadProtectList(Run& run, std::vector<uint8_t>& sectors) {
  const std::string& countWord = run.Word(run.WordIndex + 1);
  if (IsCommandWord(countWord)) {
    ++run.WordIndex;  // the command runs next
    return Outcome::Continue;
  }
  run.Take();
  uint32_t count = 0;
  if (!DecimalNumber(countWord, 255, count) || count == 0 || count > run.Last - run.WordIndex) {
    return run.Fail(Format(msg::kBadParameter, countWord));
  }
  sectors.assign(count, 0);
  for (auto& sector : sectors) {
    run.Take();
    uint32_t number = 0;
    if (!DecimalNumber(run.Current(), 0xFF, number)) {
      return run.Fail(Format(msg::kBadParameter, run.Current()));
    }
    sector = static_cast<uint8_t>(number);
  }
  return std::nullopt;
}

}  // namespace

Outcome ProtectionCommand(Run& run) {
  Link& link = run.State.Link;
  const OptionVerdict end = WalkOptions(run, [&](const std::string& option) -> OptionVerdict {
    if (option == "--ewp") {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      std::vector<uint8_t> sectors;
      if (OptionVerdict ended = ReadProtectList(run, sectors)) return ended;
      if (run.Dry) return std::nullopt;
      const LinkResult r = link.WriteProtect(static_cast<uint8_t>(sectors.size()), sectors.data());
      if (Outcome o = ChangeProtection(run, r, msg::kWriteProtectionNotSet);
          o != Outcome::Continue) {
        return o;
      }
      return std::nullopt;
    }
    const bool known = option == "--erp" || option == "--drp" || option == "--dwp";
    if (!known) {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
      return std::nullopt;
    }
    if (run.Dry) return std::nullopt;
    Outcome o = Outcome::Continue;
    if (option == "--erp") {
      o = ChangeProtection(run, link.ReadoutProtect(), msg::kReadProtectionNotSet);
    } else if (option == "--drp") {
      // The device erases all of its flash before it answers: the wait is the mass erase's.
      o = ChangeProtection(run, link.ReadoutUnprotect(), msg::kReadProtectionNotRemoved);
    } else {
      o = ChangeProtection(run, link.WriteUnprotect(), msg::kWriteProtectionNotRemoved);
    }
    if (o != Outcome::Continue) return o;
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

Outcome GoCommand(Run& run) {
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    const DeviceMap* map = run.Map();
    if (map == nullptr) return run.Fail(msg::kNoDeviceMap);
    if (run.WordIndex >= run.Last) return Outcome::Continue;  // no value word: no effect
    run.Take();
    uint32_t address = map->Pages.empty() ? 0 : map->Pages.front().Address;
    if (option == "--a") address = HexValue(run.Current());
    if (run.Dry) return std::nullopt;
    char text[80];
    std::snprintf(text, sizeof text, msg::kGoRefused, address);
    return Check(run, run.State.Link.Go(address), text);
  });
  return end.value_or(Outcome::Continue);
}

}  // namespace varnel::engine
