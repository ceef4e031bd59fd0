// varnel-image: inspects and converts firmware files (Intel HEX, Motorola S-records, raw BIN).
//
//   varnel-image info FILE [--map NAME] [--address ADDR]
//        the elements (address, size); with a device map, the pieces a download would write after
//        clipping to the map's writable pages and the bytes it leaves out. A .bin file is placed
//        at ADDR first, as the loader's "-d --a ADDR" places it.
//   varnel-image convert IN OUT [--allow-large]
//        read by IN's extension, write by OUT's; a BIN holds the bytes from the lowest address
//        on, gaps filled with 0xFF, at most 64 MB unless --allow-large
//
// Exit status 0 on success, 1 on an error (the reader's message, or a clear one, on stderr),
// 2 on a usage error. NAME is a path to a .STmap file, or a map name looked up as
// <program folder>/Map/NAME.STmap.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/version.h"
#include "image/image.h"
#include "maps/device_map.h"

namespace {

using varnel::CMyImage;
using varnel::DeviceMap;
using varnel::MapPage;

constexpr const char* kUsage =
    "usage: varnel-image info FILE [--map NAME] [--address ADDR]\n"
    "       varnel-image convert IN OUT [--allow-large]\n"
    "       varnel-image --help | --version\n"
    "Files are chosen by extension: .hex (Intel HEX), .s19 (Motorola S-records), .bin (raw).\n"
    "NAME is a .STmap file or a map name in the Map folder beside the program.\n"
    "ADDR (hexadecimal) places a .bin file as the loader's -d --a ADDR does; without it a\n"
    ".bin file lies at 0.\n"
    "A .bin output starts at the lowest address (printed) with gaps filled with 0xFF; a span\n"
    "over 64 MB is refused unless --allow-large is given.\n";

constexpr uint64_t kLargestBinSpan = uint64_t{64} << 20;

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool KnownKind(const std::string& fileName) {
  const std::string e = varnel::ImageFileExtension(fileName);
  return e == ".HEX" || e == ".S19" || e == ".BIN";
}

const char* KindName(const std::string& fileName) {
  const std::string e = varnel::ImageFileExtension(fileName);
  if (e == ".HEX") return "Intel HEX";
  if (e == ".S19") return "Motorola S-records";
  return "raw binary";
}

int UnknownKind(const std::string& fileName) {
  std::fprintf(stderr, "varnel-image: %s: unknown file kind (use .hex, .s19 or .bin)\n",
               fileName.c_str());
  return 1;
}

// Reads `fileName` by its extension into `image`; on failure prints why and returns false.
bool Load(const std::string& fileName, std::unique_ptr<CMyImage>& image) {
  if (!KnownKind(fileName)) {
    UnknownKind(fileName);
    return false;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(varnel::platform::PathOf(fileName), ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    // A folder, a pipe or a device: opening could block, reading could never end.
    std::fprintf(
        stderr, "varnel-image: cannot open %s: %s\n", fileName.c_str(),
        std::filesystem::is_directory(status) ? std::strerror(EISDIR) : "not a regular file");
    return false;
  }
  std::FILE* probe = varnel::platform::OpenFile(fileName, "rb");
  if (probe == nullptr) {
    std::fprintf(stderr, "varnel-image: cannot open %s: %s\n", fileName.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  image = std::make_unique<CMyImage>(fileName);
  if (image->IsValid()) {
    if (!image->CutShortText().empty()) {
      std::fprintf(stderr, "varnel-image: warning: %s may be cut short: %s.\n", fileName.c_str(),
                   image->CutShortText().c_str());
    }
    return true;
  }
  if (image->ErrorText()[0] != '\0') {
    std::fprintf(stderr, "%s\n", image->ErrorText());
  } else {
    std::fprintf(stderr, "varnel-image: cannot read %s\n", fileName.c_str());
  }
  return false;
}

std::filesystem::path ProgramFolder(const char* argv0) {
  return varnel::platform::PathOf(varnel::platform::OwnProgramPath(argv0)).parent_path();
}

// Finds and loads the device map NAME; on failure prints why and returns false.
bool LoadMap(const std::string& name, const char* argv0, DeviceMap& map, std::string& path) {
  std::error_code ec;
  path = name;
  if (!std::filesystem::exists(varnel::platform::PathOf(path), ec)) {
    const std::string folder = varnel::platform::Utf8Of(ProgramFolder(argv0) / "Map");
    path = varnel::platform::Utf8Of(varnel::platform::PathOf(folder) /
                                    varnel::platform::PathOf(name + ".STmap"));
    const std::string noFolder = varnel::MapFolderProblem(folder);
    if (!noFolder.empty()) {
      std::fprintf(stderr, "varnel-image: no device map %s (not a file). %s\n", name.c_str(),
                   noFolder.c_str());
      return false;
    }
    if (!std::filesystem::exists(varnel::platform::PathOf(path), ec)) {
      std::fprintf(stderr, "varnel-image: no device map %s (not a file, and no %s)\n", name.c_str(),
                   path.c_str());
      return false;
    }
  }
  uint16_t packetSize = 0;
  const varnel::MapFileResult read = varnel::ReadDeviceMapFile(path, map, packetSize);
  if (!read.Ok()) {
    std::fprintf(stderr, "varnel-image: %s\n", read.Message.c_str());
    return false;
  }
  return true;
}

bool Writable(const MapPage& page) {
  return page.Selected && (page.Type & 1u) != 0;
}

void PrintElement(const CMyImage::View& v, const char* suffix) {
  if (v.Size == 0) {
    std::printf("  0x%08" PRIX32 "  %10" PRIu32 " bytes%s\n", v.Address, v.Size, suffix);
  } else {
    std::printf("  0x%08" PRIX32 "  %10" PRIu32 " bytes  to 0x%08" PRIX64 "%s\n", v.Address, v.Size,
                uint64_t{v.Address} + v.Size - 1, suffix);
  }
}

// The address of "--address": hexadecimal as the loader's "--a" reads it (with or without 0x),
// but only digits, at most 32 bits; anything else is refused instead of read as 0.
bool ParseAddress(const std::string& text, uint32_t& address) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  address = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// Moves every element of a raw file by `address`, as a download with "--a" does. False (and a
// message) when an element would reach past 0xFFFFFFFF: there is no address beyond it.
bool PlaceRawImage(const std::string& fileName, CMyImage& image, uint32_t address) {
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    const uint64_t end = uint64_t{v.Address} + address + v.Size;
    if (end > (uint64_t{1} << 32)) {
      std::fprintf(stderr,
                   "varnel-image: %s (%" PRIu32 " bytes) placed at 0x%08" PRIX32
                   " would reach past 0xFFFFFFFF (to 0x%" PRIX64 ")\n",
                   fileName.c_str(), v.Size, address, end - 1);
      return false;
    }
  }
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    const std::vector<uint8_t> data(v.Data, v.Data + v.Size);
    image.SetElement(i, false, v.Address + address, v.Size, data.data());
  }
  return true;
}

uint64_t TotalBytes(const CMyImage& image) {
  uint64_t total = 0;
  for (int i = 0; i < image.ElementCount(); ++i) total += image.ElementView(i).Size;
  return total;
}

int Info(const std::string& fileName, const std::string* mapName,
         const std::optional<uint32_t>& address, const char* argv0) {
  DeviceMap map;
  std::string mapPath;
  if (mapName != nullptr && !LoadMap(*mapName, argv0, map, mapPath)) return 1;
  std::unique_ptr<CMyImage> image;
  if (!Load(fileName, image)) return 1;
  const bool raw = varnel::ImageFileExtension(fileName) == ".BIN";
  if (address && !raw) {
    std::fprintf(stderr,
                 "varnel-image: note: --address applies to .bin files only; %s keeps its own "
                 "addresses\n",
                 fileName.c_str());
  } else if (raw && !address && mapName != nullptr) {
    std::fprintf(stderr,
                 "varnel-image: note: without --address a .bin file lies at 0x00000000, as a "
                 "download without --a places it\n");
  }
  if (raw && address && !PlaceRawImage(fileName, *image, *address)) return 1;

  std::printf("%s: %s, %d element%s, %" PRIu64 " bytes\n", fileName.c_str(), KindName(fileName),
              image->ElementCount(), image->ElementCount() == 1 ? "" : "s", TotalBytes(*image));
  for (int i = 0; i < image->ElementCount(); ++i) PrintElement(image->ElementView(i), "");
  if (mapName == nullptr) return 0;

  size_t writable = 0;
  for (const MapPage& page : map.Pages) writable += Writable(page) ? 1 : 0;
  std::printf("map %s: %zu pages, %zu writable and selected\n", mapPath.c_str(), map.Pages.size(),
              writable);
  const std::vector<varnel::AddressRange> dropped = varnel::BytesOutsideMap(*image, map);
  if (!dropped.empty()) std::printf("%s\n", varnel::DroppedBytesText(dropped).c_str());
  image->ClipToMap(map);
  std::printf("a download writes %d piece%s, %" PRIu64 " bytes:\n", image->ElementCount(),
              image->ElementCount() == 1 ? "" : "s", TotalBytes(*image));
  for (int i = 0; i < image->ElementCount(); ++i) {
    const CMyImage::View v = image->ElementView(i);
    std::string suffix;
    for (const MapPage& page : map.Pages) {
      if (Writable(page) && page.Address <= v.Address &&
          uint64_t{v.Address} + v.Size <= uint64_t{page.Address} + page.Size) {
        suffix = "  page " + page.Name;
        break;
      }
    }
    PrintElement(v, suffix.c_str());
  }
  return 0;
}

// A BIN file keeps the addresses: its first byte is the lowest address of the image, and the
// addresses no element covers are 0xFF (what erased flash holds), so that the file flashed at
// that base address puts every byte where it belongs.
int ConvertToBin(const CMyImage& image, const std::string& out, bool allowLarge) {
  uint64_t low = UINT64_MAX, high = 0;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    if (v.Size == 0) continue;
    low = std::min<uint64_t>(low, v.Address);
    high = std::max<uint64_t>(high, uint64_t{v.Address} + v.Size);
  }
  if (low == UINT64_MAX) low = high = 0;
  const uint64_t span = high - low;
  if (span > kLargestBinSpan && !allowLarge) {
    std::fprintf(stderr,
                 "varnel-image: %s would hold %" PRIu64 " bytes from 0x%08" PRIX64
                 " to 0x%08" PRIX64 " (over 64 MB); use --allow-large to write it\n",
                 out.c_str(), span, low, high - 1);
    return 1;
  }
  if (!varnel::WriteBinSpan(image, out.c_str(), low, high)) {
    std::fprintf(stderr, "varnel-image: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: base address 0x%08" PRIX64 ", %" PRIu64 " bytes\n", out.c_str(), low, span);
  return 0;
}

int Convert(const std::string& in, const std::string& out, bool allowLarge) {
  if (!KnownKind(out)) return UnknownKind(out);
  std::unique_ptr<CMyImage> image;
  if (!Load(in, image)) return 1;
  if (varnel::ImageFileExtension(out) == ".BIN") return ConvertToBin(*image, out, allowLarge);
  if (image->SaveToFile(out.c_str()) != 1) {
    std::fprintf(stderr, "varnel-image: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "info") {
    std::string file, map;
    bool haveFile = false, haveMap = false;
    std::optional<uint32_t> address;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--map") {
        if (i + 1 >= argc || haveMap) return Usage();
        map = argv[++i];
        haveMap = true;
      } else if (arg == "--address") {
        uint32_t value = 0;
        if (i + 1 >= argc || address) return Usage();
        if (!ParseAddress(argv[++i], value)) {
          std::fprintf(stderr, "varnel-image: bad address '%s' (hexadecimal, at most 32 bits)\n",
                       argv[i]);
          return 2;
        }
        address = value;
      } else if (!haveFile) {
        file = arg;
        haveFile = true;
      } else {
        return Usage();
      }
    }
    if (!haveFile) return Usage();
    return Info(file, haveMap ? &map : nullptr, address, argv[0]);
  }
  if (command == "convert") {
    std::vector<std::string> files;
    bool allowLarge = false;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--allow-large") == 0) {
        allowLarge = true;
      } else {
        files.emplace_back(argv[i]);
      }
    }
    if (files.size() != 2) return Usage();
    return Convert(files[0], files[1], allowLarge);
  }
  if (command == "--version" && argc == 2) {
    std::printf("%s\n", varnel::VersionLine("varnel-image").c_str());
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The words as UTF-8, whatever the system's code page.
    std::vector<std::string> words = varnel::platform::Arguments(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return Run(argc, pointers.data());
  } catch (const std::bad_alloc&) {
    std::fputs("varnel-image: not enough memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel-image: %s\n", e.what());
    return 1;
  }
}
