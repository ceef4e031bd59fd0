// The state of one run of the engine and the helpers every command shares: the word cursor, the
// sub-option walk, the failure outcomes and the reporting steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "image/image.h"

namespace varnel::engine {

// How a command hands control back to the walk.
enum class Outcome {
  Continue,           // go on at WordIndex
  EndOfRun,           // the walk is done: success
  Fail,               // result 1, port closed
  FailPortOpen,       // result 1, port left open (a routine file that does not verify)
  RoutineUnloadable,  // result -1, port left open
};

// The values "-c" hands to the serial port.
struct ConnectionOptions {
  int PortNumber = 1;
  std::string PortPath;  // a --pn value naming a device path directly
  int BaudRate = 57600;
  int DataBits = 8;
  int Parity = 2;
  double StopBits = 1.0;
  int TimeoutMs = 5000;
  int EchoMode = 0;
  bool ControlLines = false;
  double WaitSeconds = 0;  // how long "-c" waits for its port to appear
};

class Run {
 public:
  Run(LoaderState& loaderState, LoaderHost& loaderHost, const std::vector<std::string>& vector)
      : State(loaderState), Host(loaderHost), Words(vector), Last(vector.size() - 1) {}

  LoaderState& State;
  LoaderHost& Host;
  const std::vector<std::string>& Words;
  // The last index of the vector (the dialog's vector: 29).
  const std::size_t Last;

  std::size_t WordIndex = 1;
  ConnectionOptions Options;
  uint32_t DownloadAddress = 0;
  bool VerifyAfterDownload = false;
  bool SkipBlankBlocks = false;
  std::optional<std::string> ImageFileName;
  std::string ImageExtension;
  OptionValues Values;
  // The highest index a command took as one of its option or value words.
  std::size_t ConsumedThrough = 0;

  // A dry run walks the same words with the same checks and sends nothing: no port is opened,
  // no map becomes current, no file is written. It reads the files a download will write and
  // keeps them (Prepared, by the index of their "-d") for the run that follows.
  bool Dry = false;
  std::unique_ptr<DeviceMap> DryMap;  // the map of the dry run's last "-i"
  std::map<std::size_t, std::unique_ptr<CMyImage>> Prepared;
  std::set<std::string> Written;  // files an earlier command of the run writes
  // The map of the run's last "-i": its path and the product ID it names ("" when none).
  std::string RunMapPath;
  std::string MapProductId;
  // What this run erased: everything, or the map's pages by index. A block of 0xFF bytes may
  // be left out of a download ("--o") only where the run erased it.
  bool ErasedAll = false;
  std::set<uint32_t> ErasedPages;

  // The map the commands work with: the dry run's own, or the current one.
  const DeviceMap* Map() const {
    if (Dry && DryMap) return DryMap.get();
    return State.Maps.CurrentDeviceMap.get();
  }

  const std::string& Word(std::size_t index) const { return Words[index]; }
  const std::string& Current() const { return Words[WordIndex]; }

  // Moves onto the next word and counts it as taken by the running command.
  void Take() {
    ++WordIndex;
    if (WordIndex > ConsumedThrough) ConsumedThrough = WordIndex;
  }

  // Sets LastErrorText (and LastErrorDetail) and fails the run.
  Outcome Fail(const std::string& message, const std::string& detail = "");
  // The same with the cause of a failed exchange on the line beside the message.
  Outcome Fail(const std::string& message, const LinkResult& result);
  // "Bad parameter [%s]." for the word at `index`; a fault at the last index fails without one.
  Outcome BadParameter(std::size_t index);
};

// The sub-option walk shared by every command that takes option words. A handler gets each option
// word in turn (WordIndex on it) and returns nothing to go on with the next one, or the outcome
// that ends the command there.
using OptionVerdict = std::optional<Outcome>;
using OptionHandler = std::function<OptionVerdict(const std::string& option)>;
// Walks the running command's option words. Nothing: the option words are over (WordIndex on the
// command word that ends them, or on the last word) and the command goes on. Otherwise the
// outcome that ends the command: Outcome::Fail for a word that is not an option (message set),
// or what the handler returned.
OptionVerdict WalkOptions(Run& run, const OptionHandler& handle);
// The one checker of an exchange's outcome: nothing when it succeeded, else the run fails with
// `message` and the exchange's cause.
OptionVerdict Check(Run& run, const LinkResult& result, const std::string& message);

// Takes the value word of the option at WordIndex; false when the option stands at the last index
// and has none (the option then has no effect and the option words end).
bool TakeValue(Run& run, std::string& value);

// Number conversions as the C library does them; no conversion reports an error. HexValue is a
// 32-bit strtoul: a value beyond 32 bits gives 0xFFFFFFFF, never its low 32 bits.
int DecimalValue(const std::string& word);
double FloatValue(const std::string& word);
uint32_t HexValue(const std::string& word);

// The checked forms for values that reach the device: digits only (no sign, no white space, no
// other character), within `max`; and one byte written as 1 or 2 hexadecimal digits (an optional
// "0x" and leading zeros allowed). False when the word is not such a value.
bool DecimalNumber(const std::string& word, uint32_t max, uint32_t& value);
bool HexByte(const std::string& word, uint8_t& value);

// Whether a name joined to a folder stays inside it: a relative path without ".." parts.
bool StaysInFolder(const std::string& name);

// printf-style formatting of the engine's messages.
std::string Format(const char* format, const std::string& text);

// Reporting to the host.
enum class Phase { Download, Verify };
void ShowDownloadStart(LoaderHost& host);
void ReportProgress(LoaderHost& host, Phase phase, int index, int count);
int ProgressPercent(Phase phase, int index, int count);

// Walks the run's words from WordIndex to the end: the top level of RunLoader.
Outcome Walk(Run& run);

// The commands; each starts with WordIndex on its command word.
Outcome ConnectCommand(Run& run);
Outcome ControlLineCommand(Run& run, bool rts);
Outcome IdentifyCommand(Run& run);
Outcome EraseCommand(Run& run);
Outcome UploadCommand(Run& run);
Outcome DownloadCommand(Run& run);
Outcome OptionBytesCommand(Run& run);
Outcome ProtectionCommand(Run& run);
Outcome GoCommand(Run& run);

// The activation of "-i" on the open port: the activation byte, the pause, GET (GET VERSION in
// the 0x75 variant) and the run's time-out. Fails with the messages of "-i".
Outcome ActivateBootloader(Run& run, CommandSet& commands, uint8_t& version);

// The device-routine step of "-e" and "-d".
enum class RoutineCaller { Erase, Download };
Outcome DeviceRoutines(Run& run, RoutineCaller caller);

// The 16 bytes of an option-byte file in the layout `address` selects, and back.
std::array<uint8_t, 16> LayOutOptionFile(uint32_t address, const OptionValues& values);

// Saves `image` as `target` through a complete temporary file, so that a failure never destroys
// an existing file; a symlink's target is written, an existing file keeps its mode and links.
// True on success.
bool SaveImageSafely(const CMyImage& image, const std::string& target);
// Whether `target` can be saved: one of the three extensions, and an existing regular file that
// may be written or a new file in a folder that may be written. Checked before a device is read.
bool OutputWritable(const std::string& target);
// Reads the selected pages of `map` (none when null) in map order into `image`, one element per
// page, with `read(address, destination, size)`. The image grows as the pages come, so an upload
// holds no more memory than the flash that answered. False at the first page `read` fails.
bool ReadPagesInto(const DeviceMap* map, CMyImage& image,
                   const std::function<bool(uint32_t, uint8_t*, uint32_t)>& read);

}  // namespace varnel::engine
