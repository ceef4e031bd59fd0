// "-Cmp" compares the flash with a firmware file: the file is cut to the device map as "-d" cuts
// it, and only those bytes are read. Nothing is erased or written.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/messages.h"
#include "engine/run.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

// What the reads found: the bytes that differ and the first of them.
struct Differences {
  uint64_t Count = 0;
  uint32_t FirstAddress = 0;
  uint8_t FileByte = 0;
  uint8_t FlashByte = 0;
};

void ShowCompareStart(LoaderHost& host) {
  host.SetStatusText(msg::kVerifying);
  host.SetProgressRange(0, 100);
  host.SetProgressPos(0);
  host.ShowProgressBar();
  host.SetPercentText("0%");
  host.ShowPercentText();
}

void ReportBytes(LoaderHost& host, uint64_t done, uint64_t total) {
  const int percent = static_cast<int>(done * 100 / total);
  host.SetPercentText(std::to_string(percent) + "%");
  host.SetProgressPos(percent);
  host.PumpOneEvent();
}

std::string DifferenceText(const Differences& d) {
  return Format("first difference at 0x{:08X}: file 0x{:02X}, flash 0x{:02X}; {} {}",
                d.FirstAddress, d.FileByte, d.FlashByte, d.Count,
                d.Count == 1 ? "byte differs" : "bytes differ");
}

}  // namespace

Outcome CompareImage(Run& run, const CompareStep& step) {
  const std::string& fileName = step.Image.File;
  std::shared_ptr<CMyImage> image = step.Image.Contents;
  if (!image) {  // a file this run wrote: read now
    if (!FileExists(fileName)) {
      return run.Fail(ExitClass::FileProblem, Format(msg::kFileDoesNotExist, fileName));
    }
    std::unique_ptr<CMyImage> read;
    if (std::optional<Failure> failed = ReadDownloadFile(step.Image, read)) {
      return run.Fail(*failed);
    }
    image = std::move(read);
  }
  LoaderHost& host = run.Host;
  if (!image->CutShortText().empty()) {
    host.ShowWarning(Format(msg::kMayBeCutShort, fileName) + image->CutShortText() + ".");
  }
  for (MapPage& page : run.State.Maps.CurrentDeviceMap->Pages) page.Selected = true;
  const std::vector<AddressRange> dropped = BytesOutsideMap(*image, *run.Map());
  ClipImageToMap(run.State.Maps.CurrentDeviceMap.get(), image.get());
  const uint64_t total = ImageBytes(*image);
  if (total == 0) return run.Fail(ExitClass::FileProblem, Format(msg::kNoDataForDevice, fileName));
  if (!dropped.empty()) host.ShowWarning(fileName + ": " + DroppedBytesText(dropped));

  ShowCompareStart(host);
  Link& link = run.State.Link;
  // Read in runs of whole blocks, so that the reads are cut where a verification cuts them and
  // the percentage moves within a large piece.
  const uint32_t chunk = run.Flasher
                             ? run.Flasher->PageSize()
                             : static_cast<uint32_t>(std::max<int32_t>(link.BlockSize, 4)) * 16;
  Differences found;
  uint64_t done = 0;
  std::vector<uint8_t> flash;
  for (int i = 0; i < image->ElementCount(); ++i) {
    const CMyImage::View piece = image->ElementView(i);
    for (uint32_t offset = 0; offset < piece.Size; offset += chunk) {
      const uint32_t size = std::min(chunk, piece.Size - offset);
      const uint32_t address = piece.Address + offset;
      done += size;
      // With the RAM flasher a range whose CRC matches is not read.
      if (run.Flasher && FlashMatchesByCrc(run, address, piece.Data + offset, size)) {
        host.PieceDone(size);
        ReportBytes(host, done, total);
        continue;
      }
      flash.assign(size, 0);
      if (auto failed = CheckAtFlash(run, ReadFlash(run, address, flash.data(), size),
                                     ExitClass::Failure, msg::kFlashReadProtected, {})) {
        return *failed;
      }
      for (uint32_t k = 0; k < size; ++k) {
        const uint8_t expected = piece.Data[offset + k];
        if (flash[k] == expected) continue;
        if (found.Count++ == 0) found = {1, address + k, expected, flash[k]};
      }
      host.PieceDone(size);
      ReportBytes(host, done, total);
    }
  }
  if (found.Count != 0) {
    return run.Fail(ExitClass::WriteFailed, Format(msg::kFlashDiffers, fileName),
                    DifferenceText(found));
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
