// "-d" writes a firmware file into the flash, cut to the device map's writable pages, and with
// "--v" reads every piece back to compare.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

// One piece of the image, copied out.
struct Piece {
  uint32_t Address = 0;
  std::vector<uint8_t> Data;
};

bool FetchPiece(const CMyImage* image, int index, Piece& piece) {
  ImageElement element;
  if (GetImageElement(image, index, &element) != ImageOk) return false;
  piece.Address = element.Address;
  piece.Data.assign(element.Size, 0);
  element.Data = piece.Data.data();
  return element.Size == 0 || GetImageElement(image, index, &element) == ImageOk;
}

// A run of a piece that lies wholly in pages this run erased, or wholly in pages it did not.
struct Segment {
  uint32_t Offset = 0;
  uint32_t Size = 0;
  bool Erased = false;
};

// Cuts a piece at the borders between erased and not erased pages. With "--o" a block of 0xFF
// may be left out only where the run erased the flash: elsewhere the old bytes would stay.
std::vector<Segment> Segments(const Run& run, const DownloadStep& step, const Piece& piece) {
  const auto size = static_cast<uint32_t>(piece.Data.size());
  const DeviceMap* map = run.Map();
  if (run.ErasedAll || !step.SkipBlankBlocks || map == nullptr) {
    return {{0, size, run.ErasedAll}};
  }
  std::vector<Segment> parts;
  const uint64_t first = piece.Address;
  const uint64_t end = first + size;
  for (std::size_t i = 0; i < map->Pages.size(); ++i) {
    const MapPage& page = map->Pages[i];
    const uint64_t from = std::max<uint64_t>(first, page.Address);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{page.Address} + page.Size);
    if (from >= to) continue;
    const bool erased = run.ErasedPages.count(static_cast<uint32_t>(i)) != 0;
    parts.push_back(
        {static_cast<uint32_t>(from - first), static_cast<uint32_t>(to - from), erased});
  }
  std::sort(parts.begin(), parts.end(),
            [](const Segment& a, const Segment& b) { return a.Offset < b.Offset; });
  // Neighbours of the same kind go out as one run, in the blocks the whole piece would have.
  std::vector<Segment> joined;
  for (const Segment& part : parts) {
    if (!joined.empty() && joined.back().Erased == part.Erased &&
        joined.back().Offset + joined.back().Size == part.Offset) {
      joined.back().Size += part.Size;
    } else {
      joined.push_back(part);
    }
  }
  return joined;
}

constexpr uint32_t kBlocksPerRun = 16;

// The result of a transfer a signal stopped; the step then fails as interrupted.
LinkResult StoppedTransfer() {
  LinkCause cause;
  cause.Kind = FailureKind::Malformed;
  cause.Reason = "stopped by a signal";
  return {ResultCommandRefused, cause};
}

// Writes (or with `verify` reads back and compares) one piece, segment by segment.
LinkResult TransferPiece(Run& run, const DownloadStep& step, const Piece& piece, bool verify) {
  Link& link = run.State.Link;
  for (const Segment& s : Segments(run, step, piece)) {
    const bool skip = step.SkipBlankBlocks && s.Erased;
    const uint8_t* data = piece.Data.data() + s.Offset;
    const uint32_t address = piece.Address + s.Offset;
    // In runs of whole blocks, so that a signal stops the transfer between blocks; the blocks
    // are those of one call for the whole segment.
    const uint32_t run32 = kBlocksPerRun * static_cast<uint32_t>(std::max(link.BlockSize, 1));
    for (uint32_t done = 0; done < s.Size; done += run32) {
      if (platform::EndingSignal() != 0) return StoppedTransfer();
      const uint32_t size = std::min(run32, s.Size - done);
      LinkResult r = verify ? link.VerifyBlocks(address + done, data + done, size, skip)
                            : link.WriteBlocks(address + done, data + done, size, skip);
      if (!r.Succeeded()) return r;
    }
  }
  return {};
}

// Writes every piece of the clipped image and, with "--v", reads each back to compare.
Outcome WriteAndVerify(Run& run, const DownloadStep& step, const CMyImage* image, int count) {
  if (run.Flasher) return FlasherWriteAndVerify(run, step, image, count);
  LoaderHost& host = run.Host;
  // Every piece goes to its own address. For a raw file placed at the download address the first
  // piece's own address is that address; only when clipping has cut the start of the file away
  // does it differ, and then the piece's data belong at its own address.
  for (int i = 0; i < count; ++i) {
    Piece piece;
    FetchPiece(image, i, piece);
    const FlashRange written{piece.Address, piece.Address + uint64_t{piece.Data.size()}};
    const LinkResult result = TransferPiece(run, step, piece, false);
    if (auto stopped = StopIfSignalled(run)) return *stopped;
    if (auto failed = CheckAtFlash(run, result, ExitClass::WriteFailed, msg::kFlashReadProtected,
                                   {written})) {
      return *failed;
    }
    host.PieceDone(static_cast<uint32_t>(piece.Data.size()));
    ReportProgress(host, Phase::Download, i, count);
  }

  if (step.Verify) {
    host.SetStatusText(msg::kVerifying);
    for (int i = 0; i < count; ++i) {
      Piece piece;
      FetchPiece(image, i, piece);
      const FlashRange written{piece.Address, piece.Address + uint64_t{piece.Data.size()}};
      const LinkResult result = TransferPiece(run, step, piece, true);
      if (auto stopped = StopIfSignalled(run)) return *stopped;
      if (auto failed = CheckAtFlash(run, result, ExitClass::WriteFailed, msg::kPagesWriteProtected,
                                     {written})) {
        return *failed;
      }
      host.PieceDone(static_cast<uint32_t>(piece.Data.size()));
      ReportProgress(host, Phase::Verify, i, count);
    }
    host.SetPercentText("100%");
  }
  return Outcome::Continue;
}

// Why a file does not read as an image: the reader's own line, or what is wrong with the file.
std::string UnreadableDetail(const std::string& fileName, const std::string& readerText) {
  if (!readerText.empty()) return readerText;
  std::error_code error;
  if (!std::filesystem::is_regular_file(platform::PathOf(fileName), error)) {
    return kNotRegularFile;
  }
  const std::string extension = ImageFileExtension(fileName);
  if (extension != ".HEX" && extension != ".S19" && extension != ".BIN") {
    return "FILE : not a .hex, .s19 or .bin file!";
  }
  return "";
}

}  // namespace

std::optional<Failure> ReadDownloadFile(const DownloadStep& step,
                                        std::unique_ptr<CMyImage>& image) {
  const std::string& fileName = step.File;
  const std::string cannotOpen = Format(msg::kCannotOpenFile, fileName);
  try {
    image = std::make_unique<CMyImage>(fileName);
  } catch (const std::bad_alloc&) {
    return Failure{cannotOpen, "not enough memory to read it", ExitClass::FileProblem};
  }
  if (!image->IsValid()) {
    const std::string detail = UnreadableDetail(fileName, image->ErrorText());
    image.reset();
    return Failure{cannotOpen, detail, ExitClass::FileProblem};
  }
  int count = 0;
  if (step.Extension == ".BIN" && GetImageElementCount(image.get(), &count) == ImageOk) {
    // A raw file is one element at address 0: place it at the download address.
    for (int i = 0; i < count; ++i) {
      Piece piece;
      if (!FetchPiece(image.get(), i, piece)) continue;
      // Placed so high that it would run past 0xFFFFFFFF: nothing of it lies in any flash.
      if (uint64_t{piece.Address} + step.Address + piece.Data.size() > 0x100000000u) {
        image.reset();
        return Failure{Format(msg::kNoDataForDevice, fileName),
                       Format("placed at 0x{:08X} it would reach past 0xFFFFFFFF", step.Address),
                       ExitClass::FileProblem};
      }
      SetImageElement(image.get(), i, false, piece.Address + step.Address,
                      static_cast<uint32_t>(piece.Data.size()), piece.Data.data());
    }
  }
  return std::nullopt;
}

uint64_t ImageBytes(const CMyImage& image) {
  uint64_t total = 0;
  for (int i = 0; i < image.ElementCount(); ++i) total += image.ElementView(i).Size;
  return total;
}

Outcome DownloadFile(Run& run, const DownloadStep& step) {
  const std::string& fileName = step.File;
  run.ImageDataBytes = 0;
  for (MapPage& page : run.State.Maps.CurrentDeviceMap->Pages) page.Selected = true;
  if (!FileExists(fileName)) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kFileDoesNotExist, fileName));
  }

  Outcome routines = DeviceRoutines(run, RoutineCaller::Download);
  if (routines != Outcome::Continue) return routines;

  LoaderHost& host = run.Host;
  ShowDownloadStart(host);
  // The file as the check before the run read it; read now only when the run itself wrote it.
  std::shared_ptr<CMyImage> image = step.Contents;
  if (!image) {
    std::unique_ptr<CMyImage> read;
    if (std::optional<Failure> failed = ReadDownloadFile(step, read)) return run.Fail(*failed);
    image = std::move(read);
  }
  run.ImageDataBytes = ImageBytes(*image);
  if (!image->CutShortText().empty()) {
    host.ShowWarning(Format(msg::kMayBeCutShort, fileName) + image->CutShortText() + ".");
  }
  const DeviceMap* map = run.Map();
  const std::vector<AddressRange> dropped = BytesOutsideMap(*image, *map);
  ClipImageToMap(run.State.Maps.CurrentDeviceMap.get(), image.get());
  int count = 0;
  GetImageElementCount(image.get(), &count);
  // A download that would write nothing (an empty file, data linked for another memory) must not
  // end as a success on a chip that the run may just have erased.
  if (ImageBytes(*image) == 0) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kNoDataForDevice, fileName));
  }
  if (!dropped.empty()) host.ShowWarning(fileName + ": " + DroppedBytesText(dropped));

  return WriteAndVerify(run, step, image.get(), count);
}

}  // namespace varnel::engine
