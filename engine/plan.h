// A command vector as a plan: Parse reads the words once into typed steps, Check looks at the
// whole plan before the port is opened (values, maps, files, the serial number's place) with no
// effect outside it and resolves each step's inputs once (the map, the page numbers, the range,
// the image), and Execute runs the steps on the device. No step reads or converts words again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/exit_classes.h"
#include "engine/failure.h"
#include "engine/language.h"
#include "image/image.h"
#include "maps/device_map.h"

namespace varnel {
struct DeviceIdentity;
}  // namespace varnel

namespace varnel::engine {

struct ConnectStep {
  ConnectionOptions Options;
};

struct LineStep {
  bool Rts = true;
  bool Raise = true;
};

struct IdentifyStep {
  std::string Map;  // the word after "-i", whatever it is
  int TimeoutMs = 5000;
  // Resolved by Check: the map read, its path, the ProductId of its Product section and the
  // block size the transfers use.
  std::shared_ptr<const DeviceMap> Read;
  std::string MapPath;
  std::string MapProduct;
  int32_t BlockSize = 0;
};

// One option word of "-e": each runs the device routines and shows "Erasing..."; the first
// "--all" or "--sec" also erases, and ends the command.
struct EraseStep {
  enum class Kind { None, All, Pages, Mass };
  Kind What = Kind::None;
  std::vector<std::string> PageWords;  // "--sec": the page numbers as given, named when refused
  std::vector<uint32_t> Pages;         // resolved by Check: the same as numbers
};

struct UploadStep {
  std::optional<std::string> File;
  // "--a" and "--len": one range instead of every page, as written (checked by Check).
  std::optional<std::string> AddressWord;
  std::optional<std::string> LengthWord;
  // Resolved by Check: the range of both words.
  std::optional<uint32_t> Address;
  std::optional<uint32_t> Length;
};

struct DownloadStep {
  std::string File;
  std::string Extension;  // the file name's extension with its dot, in upper case
  uint32_t Address = 0;   // where a raw file goes
  bool Verify = false;
  bool SkipBlankBlocks = false;
  // Resolved by Check: the file as read, a raw one placed at its address; none for a file an
  // earlier step of the run writes (read when the step runs).
  std::shared_ptr<CMyImage> Contents;
};

// "-Cmp": the device's flash against a firmware file, the file's bytes only, read and never
// written.
struct CompareStep {
  DownloadStep Image;  // the file and the address of a raw file, as "-d" takes them
};

struct OptionGetStep {
  std::string File;
};

struct OptionFileStep {
  std::string File;
  std::shared_ptr<CMyImage> Contents;  // as DownloadStep's
};

struct OptionValuesStep {
  std::vector<std::pair<int, uint8_t>> Values;  // key index ("--RDP" 0 ... "--WRP3" 7), value
  unsigned Given = 0;                           // bit per key
};

struct ProtectStep {
  enum class Kind { EnableRead, DisableRead, EnableWrite, DisableWrite };
  Kind What = Kind::EnableRead;
  std::vector<uint8_t> Sectors;  // EnableWrite
};

// An option word of "-r": the map must be known; with a value, the bootloader runs the code.
struct GoStep {
  bool Sends = false;               // false: the option stood at the end without a value
  std::optional<uint32_t> Address;  // none: the map's first page
};

// Not from the words: what "--identify" asks the device, read only, into `Into`; the shipped maps
// of `MapFolder` that fit it are named.
struct SurveyStep {
  int TimeoutMs = 5000;
  std::filesystem::path MapFolder;
  DeviceIdentity* Into = nullptr;
};

struct StampStep {
  std::optional<uint32_t> Address;
  std::optional<uint64_t> Value;  // "--val"
  std::string CounterFile;        // "--counter"
  std::string Format = "u32le";
  bool NewNumber = false;            // "--new-number"
  std::size_t AddressWordIndex = 0;  // the word named when the place is refused
};

// "-F": the RAM flasher loaded and started; "--br" the rate the line moves to then.
struct FlasherStep {
  std::optional<uint32_t> Rate;
};

using StepAction =
    std::variant<ConnectStep, LineStep, IdentifyStep, EraseStep, UploadStep, DownloadStep,
                 CompareStep, OptionGetStep, OptionFileStep, OptionValuesStep, ProtectStep, GoStep,
                 StampStep, FlasherStep, SurveyStep>;

struct Step {
  std::size_t Index = 0;  // the command word's index in the vector
  StepAction Action;
};

struct Plan {
  std::vector<std::string> Words;
  std::vector<Step> Steps;
  // The first fault of the words, found after the steps before it: Check reports the steps'
  // own faults first, as a walk from left to right meets them.
  std::optional<Failure> Fault;
  // Not from the words: the SHA-256 every file of a "-d" must have (LoaderState's), or empty.
  std::string ExpectedImageSha256;
  // How many of the last steps are the restart into the application of "-c --reset".
  std::size_t RestartSteps = 0;
};

Plan Parse(const std::vector<std::string>& words);

// Sets the port of every "-c" of the plan, through the setter "--pn" uses: a front end that runs
// one plan on many ports (the station's slots) hands over the plan, not words. False, with the
// plan unchanged, when `port` is no port number, device path or network port.
bool SetPort(Plan& plan, const std::string& port);

// What "--identify" runs: the port of the plan's first "-c" with its reset sequence, the survey
// into `identity`, and the restart into the application.
Plan SurveyPlan(const Plan& plan, DeviceIdentity& identity);

// `program` is word 0 (Map/ beside it is where "-i" looks); `currentMap` is the map an earlier run
// left, in force until the plan's first "-i". Nothing is sent and nothing outside the plan
// changes; the steps' inputs are resolved in it.
std::optional<Failure> Check(Plan& plan, const std::string& program, const DeviceMap* currentMap);

}  // namespace varnel::engine

namespace varnel {

struct LoaderState;
class LoaderHost;

// Runs a parsed plan: Check, then the steps on the device, as RunLoader does with the plan of
// its words (the same results: 0, 1, or -1 for a routine file that cannot be loaded).
int RunPlan(LoaderState& state, LoaderHost& host, engine::Plan plan);

}  // namespace varnel
