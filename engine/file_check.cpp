// The files a command vector will read, checked before the run touches the device: a mistyped or
// unreadable name must not be found only after "-e --all" has wiped the chip.
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel {
namespace {

// Follows the vector's grammar far enough to know which words are file names. A vector the walk
// would refuse anyway ends the scan: the run then reports its own parse failure.
class FileScan {
 public:
  FileScan(const std::vector<std::string>& words, FileCheckFailure& failure)
      : words_(words), last_(words.size() - 1), failure_(failure) {}

  bool Run() {
    std::size_t i = 1;
    while (i <= last_) {
      const std::string& command = words_[i];
      if (!IsCommandWord(command)) return true;
      if (command == "-i") {
        if (i < last_) mapName_ = words_[i + 1];
        i += 2;
      } else if (command == "-d") {
        if (!Download(i)) return false;
      } else if (command == "-u") {
        Upload(i);
      } else if (command == "-o") {
        if (!OptionBytes(i)) return false;
      } else if (command == "-e") {
        Erase(i);
      } else if (command == "-c" || command == "-r") {
        Options(i, [](const std::string&, const std::string&) {});
      } else if (command == "-Rts" || command == "-Dtr") {
        ++i;
        while (i <= last_ && IsOptionWord(words_[i])) ++i;
        if (i <= last_ && !IsCommandWord(words_[i])) stop_ = true;
      } else {
        ++i;
        while (i <= last_ && !IsCommandWord(words_[i])) ++i;
      }
      if (stop_) return true;
    }
    return true;
  }

 private:
  // The option words of "-c", "-u", "-d" and "-r": each takes the next word as its value, except
  // the flags of "-d". Calls `take` with the option and its value.
  template <typename Take>
  void Options(std::size_t& i, Take take) {
    ++i;
    while (i <= last_) {
      const std::string& option = words_[i];
      if (IsCommandWord(option)) return;
      if (!IsOptionWord(option)) {
        stop_ = true;
        return;
      }
      if (option == "--v" || option == "--o") {
        ++i;
        continue;
      }
      if (i == last_) {
        ++i;
        return;
      }
      take(option, words_[i + 1]);
      i += 2;
    }
  }

  bool Download(std::size_t& i) {
    Options(i, [&](const std::string& option, const std::string& value) {
      if (option == "--fn") name_ = value;
      if (option == "--a") downloadAddress_ = engine::HexValue(value);
    });
    if (stop_) return true;
    return Check(name_.value_or(""), true);
  }

  // Whether a download of `image` would write any byte into the map that the run's "-i" names
  // (true when there is no such map to tell). False with failure_ set when the map cannot be
  // used (no Map folder, a map that cannot be read or is refused).
  bool HasDataForMap(CMyImage& image, const std::string& fileName) {
    if (!mapName_ || !engine::StaysInFolder(*mapName_)) return true;
    const std::string mapPath =
        (std::filesystem::path(words_[0]).parent_path() / "Map" / (*mapName_ + ".STmap")).string();
    uint16_t packetSize = 0;
    DeviceMap map;
    const MapFileResult read = ReadDeviceMapFile(mapPath, map, packetSize);
    if (!read.Ok()) {
      // A map that is not there is left to "-i"; one that cannot be used stops the run here.
      failure_.Message =
          MapFolderProblem((std::filesystem::path(words_[0]).parent_path() / "Map").string());
      if (failure_.Message.empty() && read.Kind == MapFileResult::Status::Missing) return true;
      if (failure_.Message.empty()) failure_.Message = read.Message;
      return false;
    }
    for (MapPage& page : map.Pages) page.Selected = true;
    if (ImageFileExtension(fileName) == ".BIN") {
      for (int e = 0; e < image.ElementCount(); ++e) {
        const CMyImage::View v = image.ElementView(e);
        const std::vector<uint8_t> data(v.Data, v.Data + v.Size);
        image.SetElement(e, false, v.Address + downloadAddress_, v.Size, data.data());
      }
    }
    image.ClipToMap(map);
    for (int e = 0; e < image.ElementCount(); ++e) {
      if (image.ElementView(e).Size != 0) return true;
    }
    return false;
  }

  void Upload(std::size_t& i) {
    Options(i, [&](const std::string& option, const std::string& value) {
      if (option == "--fn") name_ = value;
    });
    if (name_) written_.insert(*name_);
  }

  bool OptionBytes(std::size_t& i) {
    ++i;
    while (i <= last_ && !stop_) {
      const std::string& option = words_[i];
      if (IsCommandWord(option)) return true;
      if (!IsOptionWord(option) || last_ - i < 1) {
        stop_ = true;
        return true;
      }
      if (option == "--get") {
        if (last_ - i < 2) {
          stop_ = true;
          return true;
        }
        if (words_[i + 1] == "--fn") name_ = words_[i + 2];
        if (name_) written_.insert(*name_);
        i += 3;
      } else if (option == "--set" && words_[i + 1] == "--fn") {
        if (last_ - i < 2) {
          stop_ = true;
          return true;
        }
        name_ = words_[i + 2];
        if (!Check(*name_)) return false;
        i += 3;
      } else if (option == "--set" && words_[i + 1] == "--vals") {
        i += 2;
        while (i <= last_ && !IsCommandWord(words_[i])) ++i;  // the key list
      } else if (option == "--set") {
        i += 3;
      } else {
        i += 2;
      }
    }
    return true;
  }

  void Erase(std::size_t& i) {
    ++i;
    while (i <= last_) {
      const std::string& option = words_[i];
      if (IsCommandWord(option)) return;
      if (!IsOptionWord(option)) {
        stop_ = true;
        return;
      }
      if (option == "--all") {
        i += 1;
        return;
      }
      if (option == "--sec") {
        if (i == last_) {
          ++i;
          return;
        }
        uint32_t count = 0;
        if (!engine::DecimalNumber(words_[i + 1], 0xFFFE, count)) {
          stop_ = true;
          return;
        }
        i += 2 + count;
        return;
      }
      i += 2;
    }
  }

  // A file the run will read: it exists and reads as an image. A name an earlier command of the
  // run writes is left to the run.
  bool Check(const std::string& fileName, bool download = false) {
    if (written_.count(fileName) != 0) return true;
    if (!FileExists(fileName)) {
      failure_.Message = engine::Format(engine::msg::kFileDoesNotExist, fileName);
      failure_.Detail.clear();
      return false;
    }
    CMyImage image(fileName);
    if (image.IsValid()) {
      if (!download || HasDataForMap(image, fileName)) return true;
      if (!failure_.Message.empty()) return false;  // the map's own failure
      failure_.Message = engine::Format(engine::msg::kNoDataForDevice, fileName);
      failure_.Detail.clear();
      return false;
    }
    failure_.Message = engine::Format(engine::msg::kCannotOpenFile, fileName);
    failure_.Detail = image.ErrorText();
    if (failure_.Detail.empty()) {
      std::error_code error;
      const std::string extension = ImageFileExtension(fileName);
      if (!std::filesystem::is_regular_file(fileName, error)) {
        failure_.Detail = kNotRegularFile;
      } else if (extension != ".HEX" && extension != ".S19" && extension != ".BIN") {
        failure_.Detail = "FILE : not a .hex, .s19 or .bin file!";
      }
    }
    return false;
  }

  const std::vector<std::string>& words_;
  const std::size_t last_;
  FileCheckFailure& failure_;
  std::optional<std::string> name_;  // the run's ImageFileName as the commands set it
  std::set<std::string> written_;
  std::optional<std::string> mapName_;  // the map of the run's last "-i" so far
  uint32_t downloadAddress_ = 0;        // the run's DownloadAddress
  bool stop_ = false;
};

}  // namespace

bool CheckRunFiles(const std::vector<std::string>& words, FileCheckFailure& failure) {
  if (words.size() < 2) return true;
  FileScan scan(words, failure);
  return scan.Run();
}

}  // namespace varnel
