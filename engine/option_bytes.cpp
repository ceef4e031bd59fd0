// "-o" reads the option bytes into a file or writes them from a file or from values, "-p" turns
// read and write protection on and off, "-r" makes the bootloader run code at an address.
// Failures of the device or of a file inside them leave no trace: the walk goes on.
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

// After a successful write the device restarts: reopen the port and activate it again.
void WriteOptionValues(Run& run) {
  Link& link = run.State.Link;
  if (link.WriteOptionBytes(run.Values) != ResultOk) return;
  if (link.SerialPort.IsOpen != 0) link.ClosePort();
  link.OpenPort();
  link.ActivateDevice();
}

// Saves the option bytes into ImageFileName. A file that cannot be written is refused before the
// device is read, and a save that fails fails the run: the user asked for a file.
Outcome GetOptionBytes(Run& run) {
  const std::string fileName = *run.ImageFileName;
  if (!OutputWritable(fileName)) return run.Fail(Format(msg::kCannotWriteFile, fileName));
  Link& link = run.State.Link;
  if (link.ReadOptionBytes(run.Values) != ResultOk) return Outcome::Continue;
  OptionFileBytes bytes = LayOutOptionFile(link.OptionBytesAddress, run.Values);
  std::unique_ptr<CMyImage> image;
  if (CreateEmptyImage(image) != ImageOk || !image) return Outcome::Continue;
  if (SetImageElement(image.get(), 0, true, link.OptionBytesAddress, 16, bytes.data()) != ImageOk) {
    return Outcome::Continue;
  }
  if (!SaveImageSafely(*image, fileName)) return run.Fail(Format(msg::kCannotWriteFile, fileName));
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
  std::unique_ptr<CMyImage> image;
  if (OpenImageFile(fileName.c_str(), image) != ImageOk || !image) {
    return run.Fail(Format(msg::kCannotOpenFile, fileName));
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
  if (!found) return run.Fail(NoOptionBytesText(fileName, address));
  WriteOptionValues(run);
  return Outcome::Continue;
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
// every value was given (a guess would write read or write protection the user did not ask for).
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
  const bool readOk = run.State.Link.ReadOptionBytes(run.Values) == ResultOk;
  for (const auto& [key, byte] : pending) KeyValue(run.Values, key) = byte;
  if (readOk || given == 0xFFu) WriteOptionValues(run);
  return Outcome::Continue;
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
        if (!FileExists(fileName)) return run.Fail(Format(msg::kFileDoesNotExist, fileName));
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

Outcome ProtectionCommand(Run& run) {
  Link& link = run.State.Link;
  const OptionVerdict end = WalkOptions(run, [&](const std::string& option) -> OptionVerdict {
    if (option == "--erp") {
      link.ReadoutProtect();
      run.Host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else if (option == "--drp") {
      if (link.ReadoutUnprotect() == ResultOk) {
        run.Host.Pause(kProtectionPauseMs);
        link.ActivateDevice();
      }
    } else if (option == "--ewp") {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      const std::string& countWord = run.Word(run.WordIndex + 1);
      if (IsCommandWord(countWord)) {
        ++run.WordIndex;  // the command runs next
        return Outcome::Continue;
      }
      run.Take();
      uint32_t count = 0;
      // The count goes to the device as one byte and every sector must be in the vector; each
      // sector number is a decimal number that fits the command's byte.
      if (!DecimalNumber(countWord, 255, count) || count == 0 || count > run.Last - run.WordIndex) {
        return run.Fail(Format(msg::kBadParameter, countWord));
      }
      std::vector<uint8_t> sectors(count);
      for (auto& sector : sectors) {
        run.Take();
        uint32_t number = 0;
        if (!DecimalNumber(run.Current(), 0xFF, number)) {
          return run.Fail(Format(msg::kBadParameter, run.Current()));
        }
        sector = static_cast<uint8_t>(number);
      }
      link.WriteProtect(static_cast<uint8_t>(count), sectors.data());
      run.Host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else if (option == "--dwp") {
      link.WriteUnprotect();
      run.Host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
    }
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

Outcome GoCommand(Run& run) {
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    const DeviceMap* map = run.State.Maps.CurrentDeviceMap.get();
    if (map == nullptr) return run.Fail(msg::kNoDeviceMap);
    if (run.WordIndex >= run.Last) return Outcome::Continue;  // no value word: no effect
    run.Take();
    uint32_t address = map->Pages.empty() ? 0 : map->Pages.front().Address;
    if (option == "--a") address = HexValue(run.Current());
    run.State.Link.Go(address);
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

}  // namespace varnel::engine
