// "-d" writes a firmware file into the flash, cut to the device map's writable pages, and with
// "--v" reads every piece back to compare.
#include <memory>
#include <vector>

#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

void SetDownloadOption(Run& run, const std::string& option, const std::string& value) {
  if (option == "--a") {
    run.DownloadAddress = HexValue(value);
  } else if (option == "--fn") {
    run.ImageFileName = value;
    run.ImageExtension = ImageFileExtension(value);
  }
}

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

// Writes every piece of the clipped image and, with "--v", reads each back to compare.
Outcome WriteAndVerify(Run& run, const CMyImage* image, int count) {
  LoaderHost& host = run.Host;
  // Every piece goes to its own address. For a raw file placed at the download address the first
  // piece's own address is that address; only when clipping has cut the start of the file away
  // does it differ, and then the piece's data belong at its own address.
  Link& link = run.State.Link;
  for (int i = 0; i < count; ++i) {
    Piece piece;
    FetchPiece(image, i, piece);
    const auto size = static_cast<uint32_t>(piece.Data.size());
    if (link.WriteBlocks(piece.Address, piece.Data.data(), size, run.SkipBlankBlocks) != ResultOk) {
      return run.Fail(msg::kFlashReadProtected, link.LastCause);
    }
    host.PieceDone(size);
    ReportProgress(host, Phase::Download, i, count);
  }

  if (run.VerifyAfterDownload) {
    host.SetStatusText(msg::kVerifying);
    for (int i = 0; i < count; ++i) {
      Piece piece;
      FetchPiece(image, i, piece);
      const auto size = static_cast<uint32_t>(piece.Data.size());
      if (link.VerifyBlocks(piece.Address, piece.Data.data(), size, run.SkipBlankBlocks) !=
          ResultOk) {
        return run.Fail(msg::kPagesWriteProtected, link.LastCause);
      }
      host.PieceDone(size);
      ReportProgress(host, Phase::Verify, i, count);
    }
    host.SetPercentText("100%");
  }
  return Outcome::Continue;
}

}  // namespace

Outcome DownloadCommand(Run& run) {
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    std::string value;
    if (option == "--v") {
      run.VerifyAfterDownload = true;
    } else if (option == "--o") {
      run.SkipBlankBlocks = true;
    } else if (TakeValue(run, value)) {
      SetDownloadOption(run, option, value);
    }
    return std::nullopt;  // an option at the last word has no value and ends the option words
  });
  if (end) return *end;

  DeviceMap* map = run.State.Maps.CurrentDeviceMap.get();
  if (map == nullptr) return run.Fail(msg::kNoDeviceMap);
  for (MapPage& page : map->Pages) page.Selected = true;

  const std::string fileName = run.ImageFileName.value_or("");
  if (!FileExists(fileName)) return run.Fail(Format(msg::kFileDoesNotExist, fileName));

  Outcome routines = DeviceRoutines(run, RoutineCaller::Download);
  if (routines != Outcome::Continue) return routines;

  LoaderHost& host = run.Host;
  ShowDownloadStart(host);
  std::unique_ptr<CMyImage> image;
  if (OpenImageFile(fileName.c_str(), image) != ImageOk || !image) {
    return run.Fail(Format(msg::kCannotOpenFile, fileName));
  }

  int count = 0;
  if (run.ImageExtension == ".BIN" && GetImageElementCount(image.get(), &count) == ImageOk) {
    // A raw file is one element at address 0: place it at the download address.
    for (int i = 0; i < count; ++i) {
      Piece piece;
      if (!FetchPiece(image.get(), i, piece)) continue;
      SetImageElement(image.get(), i, false, piece.Address + run.DownloadAddress,
                      static_cast<uint32_t>(piece.Data.size()), piece.Data.data());
    }
  }
  if (!image->CutShortText().empty()) {
    host.ShowWarning(Format(msg::kMayBeCutShort, fileName) + image->CutShortText() + ".");
  }
  const std::vector<AddressRange> dropped = BytesOutsideMap(*image, *map);
  ClipImageToMap(map, image.get());
  count = 0;
  GetImageElementCount(image.get(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += image->ElementView(i).Size;
  // A download that would write nothing (an empty file, data linked for another memory) must not
  // end as a success on a chip that the run may just have erased.
  if (total == 0) return run.Fail(Format(msg::kNoDataForDevice, fileName));
  if (!dropped.empty()) host.ShowWarning(fileName + ": " + DroppedBytesText(dropped));

  return WriteAndVerify(run, image.get(), count);
}

}  // namespace varnel::engine
