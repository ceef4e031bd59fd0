// The setters of the language's rows: each takes the value words its row's kind hands it into
// the step the running command builds, and refuses a value that cannot be what it claims to be.
#include "engine/word_setters.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/loader.h"
#include "engine/messages.h"
#include "engine/port_wait.h"
#include "engine/production.h"
#include "engine/run.h"
#include "engine/step_builder.h"
#include "link/network_port.h"
#include "link/serial_port.h"

namespace varnel::engine {

bool StepBuilder::Refuse(const std::string& word, const std::string& cause) {
  return RefuseWith(Format(msg::kBadParameter, word), cause);
}

bool StepBuilder::RefuseWith(const std::string& message, const std::string& cause) {
  if (!refusal_) refusal_ = Failure{message, cause, ExitClass::Usage};
  return false;
}

namespace setters {
namespace {

constexpr uint32_t kLargestInt = 0x7FFFFFFF;
// Characters of 5 to 8 data bits: what termios and the Win32 driver can both set.
constexpr uint32_t kFewestDataBits = 5;
constexpr uint32_t kMostDataBits = 8;

// The dialog's line changes: into the bootloader after the open (RTS holds NRST low while DTR
// raises BOOT0), and into the application at the end (BOOT0 low, then a reset).
constexpr LineStep kIntoBootloader[] = {{true, true}, {true, false}, {false, true}, {true, true}};
constexpr LineStep kIntoApplication[] = {{true, false}, {false, false}, {true, true}};

// A hexadecimal address of "-s --a": digits only, an optional 0x, within 32 bits.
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

bool Rts(const StepBuilder& b) {
  return b.Command().Word == "-Rts";
}

// "-c": the step with the settings in force, and for a named reset sequence the dialog's changes
// into the bootloader now and the restart into the application once every other step is done.
void EndConnect(StepBuilder& b) {
  const ConnectionOptions& options = b.Options();
  b.Add(ConnectStep{options});
  if (options.Reset == ConnectionOptions::ResetSequence::None) return;
  const bool inverted = options.Reset == ConnectionOptions::ResetSequence::Inverted;
  for (const LineStep& line : kIntoBootloader) b.Add(LineStep{line.Rts, line.Raise != inverted});
  std::vector<LineStep> restart;
  for (const LineStep& line : kIntoApplication) {
    restart.push_back(LineStep{line.Rts, line.Raise != inverted});
  }
  b.SetRestart(std::move(restart));
}

// "-e": any option word but the erasing ones still runs the preparations ("Erasing...").
bool EraseNothing(StepBuilder& b, const std::string&) {
  b.Add(EraseStep{});
  return true;
}
void EraseNothingAtEnd(StepBuilder& b) {
  b.Add(EraseStep{});
}

void BeginUpload(StepBuilder& b) {
  b.Begin(UploadStep{});
}
void EndUpload(StepBuilder& b) {
  b.Pending<UploadStep>().File = b.FileName();
  b.AddPending();
}

void EndDownload(StepBuilder& b) {
  b.Download().File = b.FileName().value_or("");
  b.Add(b.Download());
}

// "-Cmp": the file name shared with "-d", "-u" and "-o"; the address of a raw file is the
// download's unless "--a" gives its own, which stays with this step.
void BeginCompare(StepBuilder& b) {
  CompareStep step{b.Download()};
  step.Image.Verify = step.Image.SkipBlankBlocks = false;
  b.Begin(std::move(step));
}
void EndCompare(StepBuilder& b) {
  b.Pending<CompareStep>().Image.File = b.FileName().value_or("");
  b.AddPending();
}

// "-r": any option word with a value runs the code; standing last, it only needs the map.
bool GoForeign(StepBuilder& b, const std::string&) {
  b.Add(GoStep{true, std::nullopt});
  return true;
}
void GoWithoutValue(StepBuilder& b) {
  b.Add(GoStep{});
}

void BeginFlasher(StepBuilder& b) {
  b.Begin(FlasherStep{});
}
void EndFlasher(StepBuilder& b) {
  b.AddPending();
}

void BeginStamp(StepBuilder& b) {
  b.Begin(StampStep{});
}
void EndStamp(StepBuilder& b) {
  b.AddPending();
}

}  // namespace

// A value that decides where the run goes or how the line is set must be what it claims to be:
// a line that refused it would leave the run on settings nobody asked for.
bool Port(ConnectionOptions& o, const std::string& value) {
  // A URL must name a network port this program can reach (rfc2217:// or socket://).
  if (LooksLikeUrl(value) && !ValidNetworkPortName(value)) return false;
  if (value.find('/') != std::string::npos) {
    o.PortPath = value;  // a device path named directly; the number stays as it was
    return true;
  }
  int device = 0;
  uint32_t number = 0;
  if (DevicePortNumber(value, device)) {
    number = static_cast<uint32_t>(device);
  } else if (!DecimalNumber(value, kHighestPortNumber, number) || number == 0) {
    return false;
  }
  o.PortNumber = static_cast<int>(number);
  o.PortPath.clear();
  return true;
}

bool Baud(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kHighestBaudRate, number) || number < kLowestBaudRate) return false;
  o.BaudRate = static_cast<int>(number);
  return true;
}

bool Wait(ConnectionOptions& o, const std::string& value) {
  return WaitSeconds(value, o.WaitSeconds);
}

bool DataBits(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kMostDataBits, number) || number < kFewestDataBits) return false;
  o.DataBits = static_cast<int>(number);
  return true;
}

bool Parity(ConnectionOptions& o, const std::string& value) {
  o.Parity = ParseParity(value);
  return true;
}

// The stop bits a line can have: 1, 1.5 or 2 (also written 1.0 and 2.0).
bool StopBits(ConnectionOptions& o, const std::string& value) {
  for (const char* form : {"1", "1.0", "1.5", "2", "2.0"}) {
    if (value == form) {
      o.StopBits = FloatValue(value);
      return true;
    }
  }
  return false;
}

bool Timeout(ConnectionOptions& o, const std::string& value) {
  uint32_t number = 0;
  if (!DecimalNumber(value, kLargestInt, number) || number == 0) return false;
  o.TimeoutMs = static_cast<int>(number);
  return true;
}

bool Echo(ConnectionOptions& o, const std::string& value) {
  o.EchoMode = ParseEchoMode(value);
  return true;
}

bool ControlLines(ConnectionOptions& o, const std::string& value) {
  o.ControlLines = ParseOnOff(value);
  return true;
}

// "dialog": the wiring the dialog assumes (RTS to NRST, DTR to BOOT0), its lines raised at the
// open; "inverted": the same through an adapter whose modem lines are active low.
bool Reset(ConnectionOptions& o, const std::string& value) {
  using R = ConnectionOptions::ResetSequence;
  if (value == "dialog") {
    o.Reset = R::Dialog;
    o.ControlLines = true;
  } else if (value == "inverted") {
    o.Reset = R::Inverted;
    o.ControlLines = false;
  } else if (value == "none") {
    o.Reset = R::None;
  } else {
    return false;
  }
  return true;
}

bool ConnectionValue(StepBuilder& b, const std::string& value) {
  return b.Row().Connection(b.Options(), value);
}

bool LineHigh(StepBuilder& b) {
  b.Add(LineStep{Rts(b), true});
  return true;
}

bool LineLow(StepBuilder& b) {
  b.Add(LineStep{Rts(b), false});
  return true;
}

bool Identify(StepBuilder& b, const std::string& map) {
  IdentifyStep step;
  step.Map = map;
  step.TimeoutMs = b.Options().TimeoutMs;
  b.Add(std::move(step));
  return true;
}

// "-F --br": a rate the line can be set to.
bool FlasherRate(StepBuilder& b, const std::string& value) {
  uint32_t rate = 0;
  if (!DecimalNumber(value, kHighestBaudRate, rate) || rate < kLowestBaudRate) return false;
  b.Pending<FlasherStep>().Rate = rate;
  return true;
}

bool EraseAll(StepBuilder& b) {
  EraseStep step;
  step.What = EraseStep::Kind::All;
  b.Add(std::move(step));
  return true;
}

// The page numbers are checked against the map by Check; none: the mass-erase code.
bool ErasePages(StepBuilder& b, const std::vector<std::string>& pages) {
  EraseStep step;
  step.What = pages.empty() ? EraseStep::Kind::Mass : EraseStep::Kind::Pages;
  step.PageWords = pages;
  b.Add(std::move(step));
  return true;
}

bool UploadFile(StepBuilder& b, const std::string& value) {
  b.FileName() = value;
  return true;
}

bool UploadAddress(StepBuilder& b, const std::string& value) {
  b.Pending<UploadStep>().AddressWord = value;
  return true;
}

bool UploadLength(StepBuilder& b, const std::string& value) {
  b.Pending<UploadStep>().LengthWord = value;
  return true;
}

bool DownloadFile(StepBuilder& b, const std::string& value) {
  b.FileName() = value;
  b.Download().Extension = ImageFileExtension(value);
  return true;
}

bool DownloadAddress(StepBuilder& b, const std::string& value) {
  b.Download().Address = HexValue(value);
  return true;
}

bool DownloadVerify(StepBuilder& b) {
  b.Download().Verify = true;
  return true;
}

bool DownloadSkipBlank(StepBuilder& b) {
  b.Download().SkipBlankBlocks = true;
  return true;
}

bool CompareFile(StepBuilder& b, const std::string& value) {
  b.FileName() = value;
  DownloadStep& image = b.Pending<CompareStep>().Image;
  image.Extension = ImageFileExtension(value);
  b.Download().Extension = image.Extension;
  return true;
}

bool CompareAddress(StepBuilder& b, const std::string& value) {
  b.Pending<CompareStep>().Image.Address = HexValue(value);
  return true;
}

// "--get --fn FILE": any other first word leaves the file name as it was, and there must be one.
bool OptionGet(StepBuilder& b, const std::string& first, const std::string& second) {
  if (first == "--fn") b.FileName() = second;
  if (!b.FileName()) return b.RefuseWith(Format(msg::kCannotWriteFile, ""));
  b.Add(OptionGetStep{*b.FileName()});
  return true;
}

// "--set --fn FILE"; "--set" with any other pair of words does nothing.
bool OptionSet(StepBuilder& b, const std::string& first, const std::string& second) {
  if (first != "--fn") return true;
  b.FileName() = second;
  OptionFileStep step;
  step.File = second;
  b.Add(std::move(step));
  return true;
}

// "--set --vals": every value one byte in hexadecimal.
bool OptionValues(StepBuilder& b, const std::vector<KeyEntry>& keys) {
  OptionValuesStep step;
  for (const KeyEntry& key : keys) {
    const int index = OptionKeyIndex(key.Key);
    uint8_t byte = 0;
    if (!HexByte(key.Value, byte)) return b.Refuse(key.Value);
    step.Values.emplace_back(index, byte);
    step.Given |= 1u << index;
  }
  b.Add(std::move(step));
  return true;
}

bool EnableRead(StepBuilder& b) {
  b.Add(ProtectStep{ProtectStep::Kind::EnableRead, {}});
  return true;
}

bool DisableRead(StepBuilder& b) {
  b.Add(ProtectStep{ProtectStep::Kind::DisableRead, {}});
  return true;
}

// Each sector a number that fits the command's byte.
bool EnableWrite(StepBuilder& b, const std::vector<std::string>& sectors) {
  ProtectStep step{ProtectStep::Kind::EnableWrite, {}};
  for (const std::string& word : sectors) {
    uint32_t number = 0;
    if (!DecimalNumber(word, 0xFF, number)) return b.Refuse(word);
    step.Sectors.push_back(static_cast<uint8_t>(number));
  }
  b.Add(std::move(step));
  return true;
}

bool DisableWrite(StepBuilder& b) {
  b.Add(ProtectStep{ProtectStep::Kind::DisableWrite, {}});
  return true;
}

bool GoAddress(StepBuilder& b, const std::string& value) {
  b.Add(GoStep{true, HexValue(value)});
  return true;
}

bool StampAddress(StepBuilder& b, const std::string& value) {
  uint32_t address = 0;
  if (!HexAddress(value, address)) return false;
  StampStep& step = b.Pending<StampStep>();
  step.Address = address;
  step.AddressWordIndex = b.ValueIndex();
  return true;
}

bool StampValue(StepBuilder& b, const std::string& value) {
  uint64_t number = 0;
  if (!DecimalNumber64(value, number)) return false;
  b.Pending<StampStep>().Value = number;
  return true;
}

bool StampCounter(StepBuilder& b, const std::string& value) {
  if (value.empty()) return false;
  b.Pending<StampStep>().CounterFile = value;
  return true;
}

bool StampNewNumber(StepBuilder& b) {
  b.Pending<StampStep>().NewNumber = true;
  return true;
}

bool StampFormat(StepBuilder& b, const std::string& value) {
  if (!EncodeStamp(value, 0)) return false;
  b.Pending<StampStep>().Format = value;
  return true;
}

bool Refused(StepBuilder&) {
  return false;
}

const CommandRules kConnect{nullptr, EndConnect, false, nullptr, nullptr, false, false};
const CommandRules kLines{nullptr, nullptr, true, nullptr, nullptr, false, false};
const CommandRules kIdentify{nullptr, nullptr, false, nullptr, nullptr, true, false};
const CommandRules kFlasher{BeginFlasher, EndFlasher, false, nullptr, nullptr, false, false};
const CommandRules kErase{nullptr, nullptr, false, EraseNothing, EraseNothingAtEnd, true, false};
const CommandRules kUpload{BeginUpload, EndUpload, false, nullptr, nullptr, true, false};
const CommandRules kDownload{nullptr, EndDownload, false, nullptr, nullptr, true, false};
const CommandRules kCompare{BeginCompare, EndCompare, false, nullptr, nullptr, true, false};
const CommandRules kOptionBytes{nullptr, nullptr, false, nullptr, nullptr, true, false};
const CommandRules kProtect{nullptr, nullptr, false, nullptr, nullptr, true, false};
const CommandRules kGo{nullptr, nullptr, false, GoForeign, GoWithoutValue, false, false};
const CommandRules kStamp{BeginStamp, EndStamp, true, nullptr, nullptr, true, true};
const CommandRules kAlone{};

}  // namespace setters
}  // namespace varnel::engine
