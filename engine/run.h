// One run of a plan on the device, and the helpers the steps share: the failure of a step with
// its class, the value conversions, the reporting of progress.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/loader.h"
#include "engine/plan.h"
#include "engine/protection.h"
#include "image/image.h"
#include "link/flasher_session.h"

namespace varnel::engine {

// How a step hands control back to the interpreter.
enum class Outcome {
  Continue,           // on with the next step
  Fail,               // result 1, port closed
  FailPortOpen,       // result 1, port left open (a routine file that does not verify)
  RoutineUnloadable,  // result -1, port left open
};

class Run {
 public:
  Run(LoaderState& loaderState, LoaderHost& loaderHost, const Plan& runPlan)
      : State(loaderState), Host(loaderHost), Plan(runPlan) {}

  LoaderState& State;
  LoaderHost& Host;
  const engine::Plan& Plan;
  std::size_t StepNumber = 0;

  // The settings of the last "-c" (the time-out "-i" gives the port).
  ConnectionOptions Options;
  OptionValues Values;
  // The map of the run's last "-i": its path and the product ID it names ("" when none).
  std::string RunMapPath;
  std::string MapProductId;
  // The product identifier GET ID gave "-i" (0: none); the line's WRP bits follow from it.
  uint32_t ProductId = 0;
  // What this run erased: everything, or the map's pages by index. A block of 0xFF bytes may
  // be left out of a download ("--o") only where the run erased it.
  bool ErasedAll = false;
  bool LinesWarned = false;  // the line words a raw TCP port cannot carry were named
  std::set<uint32_t> ErasedPages;
  uint64_t ImageDataBytes = 0;  // the data bytes of the last "-d" file's image, as read
  // "-F": the RAM flasher, running from its start to the end of the run.
  std::unique_ptr<FlasherSession> Flasher;

  // The map the steps work with: the current one.
  const DeviceMap* Map() const { return State.Maps.CurrentDeviceMap.get(); }

  // Sets the state's LastError and fails the run.
  Outcome Fail(const Failure& failure);
  Outcome Fail(ExitClass exitClass, const std::string& message, const std::string& cause = "");
  // A failed exchange: its cause on the line under the message. A device that did not answer in
  // time is "no answer", whatever the step claims.
  Outcome Fail(ExitClass exitClass, const std::string& message, const LinkResult& result);
};

// When a signal has asked the program to stop (platform::EndingSignal): the run fails with
// "Interrupted by signal N." in class Interrupted. Nothing otherwise.
std::optional<Outcome> StopIfSignalled(Run& run);

// The one checker of an exchange's outcome: nothing when it succeeded, else the run fails with
// `message` in `exitClass` and the exchange's cause.
std::optional<Outcome> Check(Run& run, const LinkResult& result, ExitClass exitClass,
                             const std::string& message);

// The same for an exchange with the flash: a refusal or a read-back that differs is followed by
// the reads that find out whether protection is why (engine/protection.h); then the class is
// ExitClass::Protected and the cause names the protection and the way out. `changed` is the flash
// the failed exchange erased or wrote (kWholeFlash for an erase of everything; empty for a read,
// where only read protection can stand in the way).
extern const std::vector<FlashRange> kWholeFlash;
inline constexpr const char* kReadProtectionWayOut =
    "read protection is on; -p --drp removes it and erases the whole flash";
inline constexpr const char* kWriteProtectionWayOut = "-p --dwp removes the protection";
std::optional<Outcome> CheckAtFlash(Run& run, const LinkResult& result, ExitClass exitClass,
                                    const std::string& message,
                                    const std::vector<FlashRange>& changed);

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
// A decimal number of up to 20 digits within 64 bits.
bool DecimalNumber64(const std::string& word, uint64_t& value);
// The same for a hexadecimal number of any length within `max`.
bool HexNumber(const std::string& word, uint32_t max, uint32_t& value);

// A value of "-u --a" (`hex`: hexadecimal, an optional 0x) or "--len" (decimal, or hexadecimal
// after 0x); false when the word is no such number within 32 bits.
bool UploadRangeValue(const std::string& word, bool hex, uint32_t& value);
// Why `length` bytes from `address` are not all in pages of `map`: the first stretch outside
// them; empty when they are.
std::string RangeOutsideMap(const DeviceMap& map, uint32_t address, uint32_t length);
// The pages of `map` cut to the range: one page per piece of the range.
DeviceMap RangeOfMap(const DeviceMap& map, uint32_t address, uint32_t length);

// Whether a name joined to a folder stays inside it: a relative path without ".." parts.
bool StaysInFolder(const std::string& name);

// The index of an option-byte key ("--RDP" 0, "--User" 1, "--Data0" 2, "--Data1" 3, "--WRP0" 4
// ... "--WRP3" 7), or -1.
int OptionKeyIndex(const std::string& key);

// Reporting to the host.
enum class Phase { Download, Verify };
void ShowDownloadStart(LoaderHost& host);
void ReportProgress(LoaderHost& host, Phase phase, int index, int count);
int ProgressPercent(Phase phase, int index, int count);

// The steps; each runs one step of the plan.
Outcome ConnectPort(Run& run, const ConnectStep& step);
Outcome DriveLine(Run& run, const LineStep& step);
Outcome IdentifyTarget(Run& run, const IdentifyStep& step);
Outcome SurveyTarget(Run& run, const SurveyStep& step);
// The plan's steps in order, from run.StepNumber 0, each after a look for an ending signal.
Outcome Execute(Run& run);
Outcome EraseFlash(Run& run, const EraseStep& step);
Outcome UploadFlash(Run& run, const UploadStep& step);
Outcome DownloadFile(Run& run, const DownloadStep& step);
Outcome CompareImage(Run& run, const CompareStep& step);
Outcome SaveOptionBytes(Run& run, const OptionGetStep& step);
Outcome WriteOptionFile(Run& run, const OptionFileStep& step);
Outcome WriteOptionValues(Run& run, const OptionValuesStep& step);
Outcome ChangeProtection(Run& run, const ProtectStep& step);
Outcome GoTo(Run& run, const GoStep& step);
Outcome StampSerial(Run& run, const StampStep& step);
Outcome StartFlasher(Run& run, const FlasherStep& step);

// The work the RAM flasher takes over once "-F" has started it (engine/flasher.cpp).
Outcome FlasherErase(Run& run, const EraseStep& step, const std::vector<uint16_t>& pages);
Outcome FlasherWriteAndVerify(Run& run, const DownloadStep& step, const CMyImage* image, int count);
// Reads the flash: through the flasher when it runs, else with READ MEMORY.
LinkResult ReadFlash(Run& run, uint32_t address, uint8_t* data, uint32_t size);
// Whether the flash holds `expected` at `address`, by the flasher's CRC; false when it differs
// or the CRC cannot be had (the caller reads then).
bool FlashMatchesByCrc(Run& run, uint32_t address, const uint8_t* expected, uint32_t size);
// At the end of a run with "-F": the flasher resets into the ROM bootloader. A run that was
// going to succeed fails when the flasher cannot be told.
void LeaveFlasher(Run& run, Outcome& outcome);
// Before a step that speaks to the ROM bootloader (option bytes, protection, GO, a serial
// number, another "-i"): the flasher leaves and the bootloader is activated again.
Outcome BackToBootloader(Run& run);

// The activation of "-i" on the open port: the activation byte, the pause, GET (GET VERSION in
// the 0x75 variant) and the run's time-out `timeoutMs`. Fails with the messages of "-i".
Outcome ActivateBootloader(Run& run, int timeoutMs, CommandSet& commands, uint8_t& version);

// The device-routine step of "-e" and "-d".
enum class RoutineCaller { Erase, Download };
Outcome DeviceRoutines(Run& run, RoutineCaller caller);

// The file of "-d" read as an image, a raw file placed at the download address. A failure says
// why the file does not read as an image.
std::optional<Failure> ReadDownloadFile(const DownloadStep& step, std::unique_ptr<CMyImage>& image);
uint64_t ImageBytes(const CMyImage& image);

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
