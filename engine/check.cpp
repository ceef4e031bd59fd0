// Check: the whole plan looked at before the port is opened, with nothing sent and nothing
// changed outside the plan. Every map is read (once: the step that loads it holds it), every file
// a download or an option-byte write reads is read (once, likewise), page numbers and ranges are
// resolved into numbers, every file an upload or an option-byte save writes must be writable, and
// the serial number's place is checked against every step before and after it. The first fault
// in the order of the words is the one reported.
#include <filesystem>
#include <set>
#include <utility>

#include "common/platform.h"
#include "engine/ledger.h"
#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/production.h"
#include "engine/run.h"
#include "engine/sha256.h"
#include "maps/device_map.h"

namespace varnel::engine {
namespace {

// EXTENDED ERASE reserves the page numbers from 0xFFF0 on for its special erases.
constexpr uint32_t kHighestExtendedPage = 0xFFEF;

Failure UsageFailure(const std::string& message, const std::string& cause = "") {
  return {message, cause, ExitClass::Usage};
}
Failure FileFailure(const std::string& message, const std::string& cause = "") {
  return {message, cause, ExitClass::FileProblem};
}

uint64_t MapBytes(const DeviceMap& map) {
  uint64_t total = 0;
  for (const MapPage& page : map.Pages) total += page.Size;
  return total;
}

class Checker {
 public:
  Checker(Plan& plan, const std::string& program, const DeviceMap* currentMap)
      : plan_(plan), program_(program), map_(currentMap) {}

  std::optional<Failure> Run() {
    for (std::size_t n = 0; n < plan_.Steps.size(); ++n) {
      if (std::optional<Failure> failed = std::visit(
              [this, n](auto& action) { return StepFault(n, action); }, plan_.Steps[n].Action)) {
        return failed;
      }
    }
    if (plan_.Fault) return plan_.Fault;
    if (std::optional<Failure> failed = ExpectedImageFault()) return failed;
    return StampFault();
  }

 private:
  std::optional<Failure> StepFault(std::size_t, const ConnectStep&) { return std::nullopt; }
  std::optional<Failure> StepFault(std::size_t, const LineStep&) { return std::nullopt; }
  std::optional<Failure> StepFault(std::size_t, const ProtectStep&) { return std::nullopt; }
  std::optional<Failure> StepFault(std::size_t, const OptionValuesStep&) { return std::nullopt; }
  std::optional<Failure> StepFault(std::size_t, const SurveyStep&) { return std::nullopt; }

  // The map named by "-i": it exists, reads, and gives the transfers a block size they can use.
  std::optional<Failure> StepFault(std::size_t, IdentifyStep& step) {
    const std::string& name = step.Map;
    // "Map" beside the program that word 0 names; a bare program name means the current folder.
    const std::filesystem::path folder = platform::PathOf(program_).parent_path();
    const std::string path = platform::Utf8Of(folder / "Map" / platform::PathOf(name + ".STmap"));
    // A name that would lead out of Map/ (an absolute path, "..") names no target of ours.
    if (!StaysInFolder(name)) return UsageFailure(Format(msg::kUnsupportedTarget, name));
    uint16_t packetSize = 0;
    auto map = std::make_unique<DeviceMap>();
    const MapFileResult read = ReadDeviceMapFile(path, *map, packetSize);
    if (!read.Ok()) {
      // No Map folder at all, a map that cannot be read or one that is refused: each says so.
      const std::string noFolder = MapFolderProblem(platform::Utf8Of(folder / "Map"));
      if (!noFolder.empty()) return FileFailure(noFolder);
      if (read.Kind == MapFileResult::Status::Missing) {
        return UsageFailure(Format(msg::kUnsupportedTarget, name));
      }
      return FileFailure(read.Message);
    }
    const int32_t blockSize = (packetSize & 0xFF) & ~0x3;
    // The block transfers cannot work with it: refuse the map rather than keep it.
    if (blockSize == 0) return FileFailure(Format(msg::kUnusableBlockSize, path));
    map_ = map.get();
    step.MapPath = path;
    step.MapProduct = CIni(path).ReadString(std::string(kProductSection), "ProductId", "");
    step.BlockSize = blockSize;
    step.Read = std::move(map);
    return std::nullopt;
  }

  // Page numbers of "--sec": within the map in force, and below EXTENDED ERASE's special codes.
  // Which erase command the bootloader speaks is known only once it is asked.
  std::optional<Failure> StepFault(std::size_t, EraseStep& step) {
    uint32_t highest = kHighestExtendedPage;
    if (map_ != nullptr && !map_->Pages.empty() && map_->Pages.size() - 1 < highest) {
      highest = static_cast<uint32_t>(map_->Pages.size() - 1);
    }
    step.Pages.clear();
    for (const std::string& word : step.PageWords) {
      uint32_t page = 0;
      if (!DecimalNumber(word, highest, page))
        return UsageFailure(Format(msg::kBadParameter, word));
      step.Pages.push_back(page);
    }
    return std::nullopt;
  }

  std::optional<Failure> StepFault(std::size_t, UploadStep& step) {
    if (!step.File) return FileFailure(Format(msg::kFileDoesNotExist, ""));
    // A file that cannot be saved is refused before the whole flash is read for it.
    if (!OutputWritable(*step.File)) return FileFailure(Format(msg::kCannotWriteFile, *step.File));
    // A map without pages would make a file without data, which is no copy of the device.
    if (map_ == nullptr) return UsageFailure(msg::kUploadFailed, msg::kNoDeviceMap);
    if (MapBytes(*map_) == 0) return FileFailure(msg::kUploadFailed, "the device map has no pages");
    if (std::optional<Failure> range = UploadRangeFault(step)) return range;
    written_.insert(*step.File);
    return std::nullopt;
  }

  // One range of "-u": both words, numbers, and every byte in a page of the map.
  std::optional<Failure> UploadRangeFault(UploadStep& step) const {
    if (!step.AddressWord && !step.LengthWord) return std::nullopt;
    if (!step.AddressWord || !step.LengthWord) {
      return UsageFailure(Format(msg::kBadParameter, step.AddressWord.value_or(*step.LengthWord)),
                          "-u reads one range with both --a ADDR and --len N");
    }
    uint32_t address = 0;
    if (!UploadRangeValue(*step.AddressWord, true, address)) {
      return UsageFailure(Format(msg::kBadParameter, *step.AddressWord),
                          "not a hexadecimal address");
    }
    uint32_t length = 0;
    if (!UploadRangeValue(*step.LengthWord, false, length) || length == 0) {
      return UsageFailure(Format(msg::kBadParameter, *step.LengthWord),
                          "the length must be a number of bytes above 0");
    }
    const std::string outside = RangeOutsideMap(*map_, address, length);
    if (!outside.empty())
      return UsageFailure(Format(msg::kBadParameter, *step.AddressWord), outside);
    step.Address = address;
    step.Length = length;
    return std::nullopt;
  }

  // The file exists, reads as an image and holds data inside the map; it is kept for the
  // download. A file an earlier step of the run writes is read when the download runs.
  std::optional<Failure> StepFault(std::size_t, DownloadStep& step) {
    step.Contents.reset();
    if (map_ == nullptr) return UsageFailure(msg::kNoDeviceMap);
    if (written_.count(step.File) != 0) return std::nullopt;
    if (!FileExists(step.File)) return FileFailure(Format(msg::kFileDoesNotExist, step.File));
    std::unique_ptr<CMyImage> image;
    if (std::optional<Failure> failed = ReadDownloadFile(step, image)) return failed;
    if (ImageBytes(*image) <= RangeBytes(BytesOutsideMap(*image, *map_))) {
      return FileFailure(Format(msg::kNoDataForDevice, step.File));
    }
    if (!plan_.ExpectedImageSha256.empty()) {
      const std::string digest = Sha256OfFile(step.File).value_or("");
      if (digest != plan_.ExpectedImageSha256) {
        return FileFailure(Format(msg::kNotTheExpectedImage, step.File),
                           "its SHA-256 is " + digest + ", not " + plan_.ExpectedImageSha256);
      }
    }
    step.Contents = std::move(image);
    return std::nullopt;
  }

  std::optional<Failure> StepFault(std::size_t n, CompareStep& step) {
    return StepFault(n, step.Image);
  }

  std::optional<Failure> StepFault(std::size_t, const OptionGetStep& step) {
    if (!OutputWritable(step.File)) return FileFailure(Format(msg::kCannotWriteFile, step.File));
    written_.insert(step.File);
    return std::nullopt;
  }

  // Which layout the file must have depends on the device, known once "-i" has asked it.
  std::optional<Failure> StepFault(std::size_t, OptionFileStep& step) {
    step.Contents.reset();
    if (written_.count(step.File) != 0) return std::nullopt;
    if (!FileExists(step.File)) return FileFailure(Format(msg::kFileDoesNotExist, step.File));
    std::unique_ptr<CMyImage> image;
    if (OpenImageFile(step.File.c_str(), image) != ImageOk || !image) {
      CMyImage read(step.File);
      return FileFailure(Format(msg::kCannotOpenFile, step.File), read.ErrorText());
    }
    step.Contents = std::move(image);
    return std::nullopt;
  }

  std::optional<Failure> StepFault(std::size_t, const GoStep&) {
    if (map_ == nullptr) return UsageFailure(msg::kNoDeviceMap);
    return std::nullopt;
  }
  // "-F" comes after "-i": the flasher is loaded into the device "-i" identified.
  std::optional<Failure> StepFault(std::size_t, const FlasherStep&) {
    if (map_ == nullptr) return UsageFailure(msg::kNoDeviceMap);
    return std::nullopt;
  }

  std::optional<Failure> StepFault(std::size_t n, const StampStep&) {
    if (map_ == nullptr) return UsageFailure(msg::kNoDeviceMap);
    stampMaps_[n] = map_;
    return std::nullopt;
  }

  // An expected SHA-256 is one for the files of "-d": there must be one, and none that this run
  // writes first (its bytes are not known before the run).
  std::optional<Failure> ExpectedImageFault() {
    if (plan_.ExpectedImageSha256.empty()) return std::nullopt;
    bool download = false;
    for (const Step& step : plan_.Steps) {
      const auto* d = std::get_if<DownloadStep>(&step.Action);
      if (d == nullptr) continue;
      if (written_.count(d->File) != 0) {
        return UsageFailure(Format(msg::kNotTheExpectedImage, d->File),
                            "this run writes it before -d, so its SHA-256 is not known yet");
      }
      download = true;
    }
    if (!download) {
      return UsageFailure(Format(msg::kBadParameter, "--expect-sha256"),
                          "the run has no -d whose file it could check");
    }
    return std::nullopt;
  }

  // The serial number: one per board, an address and exactly one of "--val" and "--counter", a
  // value the format holds, and a place that this run prepared and leaves alone.
  std::optional<Failure> StampFault() {
    std::optional<std::size_t> stampStep;
    for (std::size_t n = 0; n < plan_.Steps.size(); ++n) {
      if (!std::holds_alternative<StampStep>(plan_.Steps[n].Action)) continue;
      // One serial number per board: a second "-s" is a mistake on the command line.
      if (stampStep) return UsageFailure(Format(msg::kBadParameter, "-s"));
      stampStep = n;
    }
    if (!stampStep) return std::nullopt;
    const Step& step = plan_.Steps[*stampStep];
    const auto& stamp = std::get<StampStep>(step.Action);
    if (!stamp.Address || stamp.Value.has_value() == !stamp.CounterFile.empty()) {
      return UsageFailure(Format(msg::kBadParameter, "-s"),
                          "-s takes --a ADDR and either --val N or --counter FILE");
    }
    if (stamp.Value && !EncodeStamp(stamp.Format, *stamp.Value)) {
      return UsageFailure(Format(msg::kBadParameter, std::to_string(*stamp.Value)),
                          "the number does not fit the format " + stamp.Format);
    }
    if (!stamp.CounterFile.empty()) {
      if (std::optional<Failure> fault = LedgerFault(stamp.CounterFile)) return fault;
    }
    const DeviceMap* map = stampMaps_[*stampStep];
    const auto length = static_cast<uint32_t>(EncodeStamp(stamp.Format, 0)->size());
    const std::string problem = StampPlaceProblem(plan_, *stampStep, *map, *stamp.Address, length);
    if (!problem.empty()) {
      return UsageFailure(Format(msg::kBadParameter, plan_.Words[stamp.AddressWordIndex]), problem);
    }
    return std::nullopt;
  }

  Plan& plan_;
  const std::string& program_;
  const DeviceMap* map_;           // the map in force: an earlier run's, then that of the last "-i"
  std::set<std::string> written_;  // files an earlier step of the run writes
  std::map<std::size_t, const DeviceMap*> stampMaps_;
};

}  // namespace

std::optional<Failure> Check(Plan& plan, const std::string& program, const DeviceMap* currentMap) {
  return Checker(plan, program, currentMap).Run();
}

}  // namespace varnel::engine

namespace varnel {

bool CheckRunFiles(const std::vector<std::string>& words, Failure& failure) {
  if (words.size() < 2) return true;
  engine::Plan plan = engine::Parse(words);
  const std::optional<engine::Failure> failed = engine::Check(plan, words[0], nullptr);
  if (!failed) return true;
  failure = *failed;
  return false;
}

}  // namespace varnel
