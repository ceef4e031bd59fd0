// "-s": a serial number written into the flash and read back.
//
//   -s --a ADDR --val N [--fmt u32le|u32be|ascii:W]
//   -s --a ADDR --counter FILE [--fmt ...]
//
// The number of "--counter" is taken before the device is touched (PrepareRun), under the
// counter file's lock, which is held only while the file is read and written; a run that fails
// gives it back (FinishRun), so parallel runs and failed boards neither lose nor share a number.
// The stamp may only go where this run's download erased or wrote: flash is programmed from its
// erased state only, and a page the run left alone may hold anything.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/production.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

constexpr unsigned kCounterLockWaitMs = 10000;
constexpr std::size_t kWidestAscii = 20;  // the digits of the largest 64-bit number

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A hexadecimal address as "-d --a" writes it: digits only, an optional 0x, within 32 bits.
bool HexAddress(const std::string& word, uint32_t& value) {
  std::string digits = word;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 8) return false;
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  value = HexValue(digits);
  return true;
}

bool Decimal64(const std::string& word, uint64_t& value) {
  if (word.empty() || word.size() > kWidestAscii) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// The counter file's numbers, those given back sorted, each once and below `next`; false when any
// word is not a decimal number or there is none.
bool ParseCounter(const std::string& text, uint64_t& next, std::vector<uint64_t>& given) {
  std::istringstream in(text);
  std::string word;
  std::vector<uint64_t> numbers;
  while (in >> word) {
    uint64_t n = 0;
    if (!Decimal64(word, n)) return false;
    numbers.push_back(n);
  }
  if (numbers.empty()) return false;
  next = numbers.front();
  // A number listed twice is still one free number, and one from the next new number up will be
  // handed out as a new one: taking it from the list as well would hand it out twice.
  given.assign(numbers.begin() + 1, numbers.end());
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  given.erase(std::lower_bound(given.begin(), given.end(), next), given.end());
  return true;
}

std::string CounterText(uint64_t next, std::vector<uint64_t> given) {
  std::sort(given.begin(), given.end());
  std::string text = std::to_string(next) + "\n";
  for (uint64_t n : given) text += std::to_string(n) + "\n";
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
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

// What the commands before `stampIndex` erase and write, as the walk will run them.
struct RunFootprint {
  std::vector<bool> Erased;  // per map page
  std::vector<bool> Written;
  std::vector<std::pair<uint64_t, uint64_t>> Data;  // [start, end) the downloads write
};

void AddDownload(const std::vector<std::string>& words, std::size_t from, std::size_t to,
                 const DeviceMap& map, RunFootprint& footprint) {
  std::string file;
  uint32_t address = 0;
  for (std::size_t i = from + 1; i + 1 < to; ++i) {
    if (words[i] == "--fn") file = words[i + 1];
    if (words[i] == "--a") address = HexValue(words[i + 1]);
  }
  if (file.empty()) return;
  CMyImage image(file);
  if (!image.IsValid()) return;
  DeviceMap all = map;
  for (MapPage& page : all.Pages) page.Selected = true;
  if (ImageFileExtension(file) == ".BIN") {
    for (int e = 0; e < image.ElementCount(); ++e) {
      const CMyImage::View v = image.ElementView(e);
      const std::vector<uint8_t> data(v.Data, v.Data + v.Size);
      image.SetElement(e, false, v.Address + address, v.Size, data.data());
    }
  }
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

void AddErase(const std::vector<std::string>& words, std::size_t from, std::size_t to,
              const DeviceMap& map, RunFootprint& footprint) {
  for (std::size_t i = from + 1; i < to; ++i) {
    if (words[i] == "--all") {
      std::fill(footprint.Erased.begin(), footprint.Erased.end(), true);
      return;
    }
    if (words[i] != "--sec" || i + 1 >= to) continue;
    uint32_t count = 0;
    if (words[i + 1] == "-1") {  // the mass-erase code
      std::fill(footprint.Erased.begin(), footprint.Erased.end(), true);
      return;
    }
    if (!DecimalNumber(words[i + 1], 0xFFFE, count)) return;
    for (std::size_t k = 0; k < count && i + 2 + k < to; ++k) {
      uint32_t sector = 0;
      if (!DecimalNumber(words[i + 2 + k], 0xFFFE, sector)) return;
      for (std::size_t p = 0; p < map.Pages.size(); ++p) {
        if (map.Pages[p].Index == sector) footprint.Erased[p] = true;
      }
    }
    return;  // the first option that erases ends the command
  }
}

RunFootprint FootprintBefore(const std::vector<std::string>& words, std::size_t stampIndex,
                             const DeviceMap& map) {
  RunFootprint footprint;
  footprint.Erased.assign(map.Pages.size(), false);
  footprint.Written.assign(map.Pages.size(), false);
  for (std::size_t i = 1; i < stampIndex; ++i) {
    if (!IsCommandWord(words[i])) continue;
    std::size_t end = i + 1;
    while (end < stampIndex && !IsCommandWord(words[end])) ++end;
    if (words[i] == "-e") AddErase(words, i, end, map, footprint);
    if (words[i] == "-d") AddDownload(words, i, end, map, footprint);
    if (words[i] == "-i") {
      // Another map: what was erased or written under the one before says nothing of this one.
      std::fill(footprint.Erased.begin(), footprint.Erased.end(), false);
      std::fill(footprint.Written.begin(), footprint.Written.end(), false);
      footprint.Data.clear();
    }
  }
  return footprint;
}

// The place of the stamp checked before the run against the map of the run's last "-i" before
// the "-s", read from its file. Without such a map the run itself refuses "-s" ("identify the
// target with -i first") or fails at "-i".
std::string StampPlace(const Run& run, std::size_t stampIndex, uint32_t address,
                       const std::string& format) {
  std::string mapName;
  for (std::size_t i = 1; i + 1 < stampIndex; ++i) {
    if (run.Word(i) == "-i") mapName = run.Word(i + 1);
  }
  if (mapName.empty() || !StaysInFolder(mapName)) return "";
  const std::filesystem::path folder = platform::PathOf(run.Word(0)).parent_path() / "Map";
  const std::string path = platform::Utf8Of(folder / platform::PathOf(mapName + ".STmap"));
  if (!FileExists(path)) return "";
  uint16_t packetSize = 0;
  DeviceMap map;
  // A map that cannot be read is refused by the check of the run with its own message.
  if (!ReadDeviceMapFile(path, map, packetSize).Ok()) return "";
  const auto length = static_cast<uint32_t>(EncodeStamp(format, 0)->size());
  return StampPlaceProblem(run.Words, stampIndex, map, address, length);
}

// The next number of the counter file, taken under its lock.
Outcome TakeFromCounter(Run& run, const StampRequest& request, uint64_t& value) {
  bool notNumber = false;
  bool tooLarge = false;
  std::string error;
  const bool done = platform::UpdateLockedFile(
      request.CounterFile,
      [&](std::string& text) {
        uint64_t taken = 0;
        notNumber = !TakeSerial(text, taken);
        // A number the format cannot hold stays in the file for a run with a wider format.
        tooLarge = !notNumber && !EncodeStamp(request.Format, taken);
        value = taken;
        return !notNumber && !tooLarge;
      },
      kCounterLockWaitMs, error);
  if (!done) return run.Fail(Format(msg::kCounterUnusable, request.CounterFile), error);
  if (notNumber) return run.Fail(Format(msg::kCounterNotNumber, request.CounterFile));
  if (tooLarge) {
    return run.Fail(Format(msg::kBadParameter, std::to_string(value)),
                    "the counter's next number does not fit the format " + request.Format);
  }
  return Outcome::Continue;
}

}  // namespace

StampRequest ReadStampWords(const std::vector<std::string>& words, std::size_t index) {
  StampRequest request;
  request.CommandIndex = index;
  for (std::size_t i = index + 1; i < words.size() && !IsCommandWord(words[i]); i += 2) {
    const std::string& option = words[i];
    if (i + 1 >= words.size() || IsCommandWord(words[i + 1])) {
      request.BadIndex = i;
      break;
    }
    const std::string& value = words[i + 1];
    uint32_t address = 0;
    uint64_t number = 0;
    if (option == "--a" && HexAddress(value, address)) {
      request.Address = address;
    } else if (option == "--val" && Decimal64(value, number)) {
      request.Value = number;
    } else if (option == "--counter" && !value.empty()) {
      request.CounterFile = value;
    } else if (option == "--fmt" && EncodeStamp(value, 0)) {
      request.Format = value;
    } else {
      request.BadIndex =
          option == "--a" || option == "--val" || option == "--counter" || option == "--fmt" ? i + 1
                                                                                             : i;
      break;
    }
  }
  return request;
}

std::optional<std::vector<uint8_t>> EncodeStamp(const std::string& format, uint64_t value) {
  if (format == "u32le" || format == "u32be") {
    if (value > UINT32_MAX) return std::nullopt;
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) {
      const int shift = format == "u32le" ? 8 * i : 8 * (3 - i);
      bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return bytes;
  }
  const std::string prefix = "ascii:";
  if (format.rfind(prefix, 0) != 0) return std::nullopt;
  uint32_t width = 0;
  if (!DecimalNumber(format.substr(prefix.size()), kWidestAscii, width) || width == 0) {
    return std::nullopt;
  }
  const std::string digits = std::to_string(value);
  if (digits.size() > width) return std::nullopt;
  const std::string text = std::string(width - digits.size(), '0') + digits;
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool TakeSerial(std::string& text, uint64_t& taken) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ParseCounter(text, next, given)) return false;
  if (!given.empty()) {
    const auto smallest = std::min_element(given.begin(), given.end());
    taken = *smallest;
    given.erase(smallest);
  } else {
    if (next == UINT64_MAX) return false;
    taken = next++;
  }
  text = CounterText(next, given);
  return true;
}

bool GiveBackSerial(std::string& text, uint64_t number) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ParseCounter(text, next, given)) return false;
  // A number already known as free, or never handed out, needs no giving back.
  if (number < next && std::find(given.begin(), given.end(), number) == given.end()) {
    given.push_back(number);
  }
  text = CounterText(next, given);
  return true;
}

std::string StampPlaceProblem(const std::vector<std::string>& words, std::size_t stampIndex,
                              const DeviceMap& map, uint32_t address, uint32_t length) {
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

  const RunFootprint footprint = FootprintBefore(words, stampIndex, map);
  for (std::size_t p : pages) {
    if (!footprint.Erased[p] && !footprint.Written[p]) {
      return where + " lies in page " + std::to_string(map.Pages[p].Index) +
             ", which this run neither erases nor downloads into before -s";
    }
  }
  for (const auto& [dataStart, dataEnd] : footprint.Data) {
    if (start < dataEnd && end > dataStart) {
      return where + " overlaps the data the download writes at " +
             Hex32(static_cast<uint32_t>(std::max(start, dataStart)));
    }
  }
  return "";
}

Outcome StampCommand(Run& run) {
  const std::size_t index = run.WordIndex;
  const StampRequest request = ReadStampWords(run.Words, index);
  // The option words, as the walk takes them; their values were checked by PrepareRun.
  const OptionVerdict end = WalkOptions(run, [&run](const std::string&) -> OptionVerdict {
    std::string value;
    TakeValue(run, value);
    return std::nullopt;
  });
  if (end) return *end;
  if (request.BadIndex != 0) {
    return run.Fail(Format(msg::kBadParameter, run.Word(request.BadIndex)));
  }
  const DeviceMap* map = run.Map();
  if (map == nullptr) return run.Fail(msg::kNoDeviceMap);
  // The number is taken once the whole run has passed its check (PrepareRun).
  if (run.Dry) return Outcome::Continue;

  std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  if (!request.Address || !stamp) return run.Fail(Format(msg::kBadParameter, run.Word(index)));
  const std::optional<std::vector<uint8_t>> bytes = EncodeStamp(request.Format, stamp->Value);
  if (!bytes) return run.Fail(Format(msg::kBadParameter, std::to_string(stamp->Value)));
  const std::string problem = StampPlaceProblem(run.Words, index, *map, *request.Address,
                                                static_cast<uint32_t>(bytes->size()));
  if (!problem.empty()) {
    return run.Fail(Format(msg::kBadParameter, run.Word(index + 2)), problem);
  }

  run.Host.SetStatusText(msg::kStamping);
  Link& link = run.State.Link;
  const auto size = static_cast<uint32_t>(bytes->size());
  LinkResult result = link.WriteBlocks(*request.Address, bytes->data(), size, false);
  if (result.Succeeded()) {
    result = link.VerifyBlocks(*request.Address, bytes->data(), size, false);
  }
  if (!result.Succeeded()) {
    return run.Fail(Format(msg::kStampNotWritten, std::to_string(stamp->Value)), result);
  }
  run.Host.PieceDone(size);
  stamp->Written = true;
  return Outcome::Continue;
}

Outcome PrepareRun(Run& run) {
  RunRecord& record = run.State.Record;
  record.Stamp.reset();
  record.ProductId.reset();
  record.UniqueId.reset();
  record.UniqueIdNote.clear();
  record.BootloaderVersion.reset();
  record.AckVariant.reset();
  record.Map.clear();
  record.Image.reset();

  const std::vector<std::string>& words = run.Words;
  std::size_t stampIndex = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] != "-s") continue;
    // One serial number per board: a second "-s" is a mistake on the command line.
    if (stampIndex != 0) return run.Fail(Format(msg::kBadParameter, words[i]));
    stampIndex = i;
  }
  if (stampIndex == 0 || stampIndex == run.Last) return Outcome::Continue;

  const StampRequest request = ReadStampWords(words, stampIndex);
  if (request.BadIndex != 0) return run.Fail(Format(msg::kBadParameter, words[request.BadIndex]));
  // Exactly one of "--val" and "--counter", and an address.
  if (!request.Address || request.Value.has_value() == !request.CounterFile.empty()) {
    return run.Fail(Format(msg::kBadParameter, words[stampIndex]),
                    "-s takes --a ADDR and either --val N or --counter FILE");
  }
  if (request.Value && !EncodeStamp(request.Format, *request.Value)) {
    return run.Fail(Format(msg::kBadParameter, std::to_string(*request.Value)),
                    "the number does not fit the format " + request.Format);
  }
  const std::string problem = StampPlace(run, stampIndex, *request.Address, request.Format);
  if (!problem.empty()) return run.Fail(Format(msg::kBadParameter, words[stampIndex + 2]), problem);

  StampRecord stamp;
  stamp.Address = *request.Address;
  stamp.Format = request.Format;
  stamp.CounterFile = request.CounterFile;
  if (request.Value) {
    stamp.Value = *request.Value;
  } else {
    const Outcome taken = TakeFromCounter(run, request, stamp.Value);
    if (taken != Outcome::Continue) return taken;
  }
  stamp.Bytes = HexBytes(*EncodeStamp(stamp.Format, stamp.Value));
  record.Stamp = stamp;
  return Outcome::Continue;
}

void FinishRun(Run& run, Outcome outcome) {
  const std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  if (outcome == Outcome::Continue || outcome == Outcome::EndOfRun) return;
  if (!stamp || stamp->CounterFile.empty()) return;
  std::string error;
  bool malformed = false;
  const bool done = platform::UpdateLockedFile(
      stamp->CounterFile,
      [&](std::string& text) {
        malformed = !GiveBackSerial(text, stamp->Value);
        return !malformed;
      },
      kCounterLockWaitMs, error);
  if (!done || malformed) {
    if (malformed) error = stamp->CounterFile + " no longer holds a list of numbers";
    run.Host.ShowWarning("The serial number " + std::to_string(stamp->Value) +
                         " could not be given back: " + error);
  }
}

}  // namespace varnel::engine
