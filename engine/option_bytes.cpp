// "-o" reads the option bytes into a file or writes them from a file or from values, "-p" turns
// read and write protection on and off, "-r" makes the bootloader run code at an address.
// Failures of the device or of a file inside them leave no trace: the walk goes on.
#include <array>
#include <memory>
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
  Link& link = run.state.link;
  if (link.WriteOptionBytes(run.Values) != ResultOk) return;
  if (link.SerialPort.IsOpen != 0) link.ClosePort();
  link.OpenPort();
  link.ActivateDevice();
}

void GetOptionBytes(Run& run) {
  Link& link = run.state.link;
  if (link.ReadOptionBytes(run.Values) != ResultOk) return;
  OptionFileBytes bytes = LayOutOptionFile(link.OptionBytesAddress, run.Values);
  std::unique_ptr<CMyImage> image;
  if (CreateEmptyImage(image) != ImageOk || !image) return;
  if (SetImageElement(image.get(), 0, true, link.OptionBytesAddress, 16, bytes.data()) != ImageOk) {
    return;
  }
  SaveImageSafely(*image, *run.ImageFileName);
}

void SetOptionBytesFromFile(Run& run, const std::string& fileName) {
  std::unique_ptr<CMyImage> image;
  if (OpenImageFile(fileName.c_str(), image) != ImageOk || !image) return;
  int count = 0;
  if (GetImageElementCount(image.get(), &count) != ImageOk || count != 1) return;
  ImageElement element;
  if (GetImageElement(image.get(), 0, &element) != ImageOk) return;
  if (element.Size < 16) return;  // too short to hold the option bytes: nothing is written
  std::vector<uint8_t> data(element.Size);
  element.Data = data.data();
  if (GetImageElement(image.get(), 0, &element) != ImageOk) return;
  run.Values = DecodeOptionBytes(run.state.link.OptionBytesAddress, data.data());
  WriteOptionValues(run);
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

// The key list of "--vals", from the word after "--vals". Values without a key keep the
// device's current ones; when those cannot be read, the write goes ahead only if every value
// was given (a guess would write read or write protection the user did not ask for).
Outcome SetOptionBytesFromValues(Run& run) {
  const bool readOk = run.state.link.ReadOptionBytes(run.Values) == ResultOk;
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
    KeyValue(run.Values, key) = static_cast<uint8_t>(HexValue(value) & 0xFF);
    given |= 1u << key;
  }
  if (readOk || given == 0xFFu) WriteOptionValues(run);
  return Outcome::Continue;
}

// Takes the words up to the end of the vector when an option's words are missing there.
void TakeRest(Run& run) {
  while (run.WordIndex < run.Last) run.Take();
}

}  // namespace

Outcome OptionBytesCommand(Run& run) {
  for (;;) {
    OptionStep step = NextOption(run);
    if (step == OptionStep::Fail) return Outcome::Fail;
    if (step == OptionStep::End) return Outcome::Continue;
    const std::string option = run.Current();
    if (option == "--get") {
      if (run.Last - run.WordIndex < 2) {
        TakeRest(run);
        return Outcome::Continue;
      }
      run.Take();
      const std::string first = run.Current();
      run.Take();
      if (first == "--fn") run.ImageFileName = run.Current();
      if (!run.ImageFileName) return run.Fail(Format(msg::CannotWriteFile, ""));
      GetOptionBytes(run);
    } else if (option == "--set") {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
      const std::string kind = run.Current();
      if (kind == "--fn") {
        if (run.WordIndex >= run.Last) return Outcome::Continue;
        run.Take();
        const std::string fileName = run.Current();
        run.ImageFileName = fileName;
        if (!FileExists(fileName)) return run.Fail(Format(msg::FileDoesNotExist, fileName));
        SetOptionBytesFromFile(run, fileName);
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
  }
}

Outcome ProtectionCommand(Run& run) {
  Link& link = run.state.link;
  for (;;) {
    OptionStep step = NextOption(run);
    if (step == OptionStep::Fail) return Outcome::Fail;
    if (step == OptionStep::End) return Outcome::Continue;
    const std::string option = run.Current();
    if (option == "--erp") {
      link.ReadoutProtect();
      run.host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else if (option == "--drp") {
      if (link.ReadoutUnprotect() == ResultOk) {
        run.host.Pause(kProtectionPauseMs);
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
      const int count = DecimalValue(countWord);
      // The count goes to the device as one byte and every sector must be in the vector.
      if (count < 1 || count > 255 || static_cast<std::size_t>(count) > run.Last - run.WordIndex) {
        return run.Fail(Format(msg::BadParameter, countWord));
      }
      std::vector<uint8_t> sectors(static_cast<std::size_t>(count));
      for (auto& sector : sectors) {
        run.Take();
        sector = static_cast<uint8_t>(DecimalValue(run.Current()) & 0xFF);
      }
      link.WriteProtect(static_cast<uint8_t>(count), sectors.data());
      run.host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else if (option == "--dwp") {
      link.WriteUnprotect();
      run.host.Pause(kProtectionPauseMs);
      link.ActivateDevice();
    } else {
      if (run.WordIndex >= run.Last) return Outcome::Continue;
      run.Take();
    }
  }
}

Outcome GoCommand(Run& run) {
  for (;;) {
    OptionStep step = NextOption(run);
    if (step == OptionStep::Fail) return Outcome::Fail;
    if (step == OptionStep::End) return Outcome::Continue;
    const DeviceMap* map = run.state.maps.CurrentDeviceMap.get();
    if (map == nullptr) return run.Fail(msg::NoDeviceMap);
    if (run.WordIndex >= run.Last) return Outcome::Continue;  // no value word: no effect
    const std::string option = run.Current();
    run.Take();
    uint32_t address = map->Pages.empty() ? 0 : map->Pages.front().Address;
    if (option == "--a") address = HexValue(run.Current());
    run.state.link.Go(address);
  }
}

}  // namespace varnel::engine
