// The facts of the run record that the commands leave behind: the port after "-c", the device
// after "-i" (acknowledge variant, bootloader version, product ID, unique ID), the image of "-d".
#include <algorithm>
#include <array>
#include <string>

#include "common/platform.h"
#include "engine/format.h"
#include "engine/product_lines.h"
#include "engine/production.h"
#include "engine/sha256.h"
#include "link/port_table.h"

namespace varnel::engine {
namespace {

constexpr uint8_t kUniqueIdBytes = 12;

}  // namespace

void RecordPort(Run& run) {
  RunRecord& record = run.State.Record;
  const CRS232& port = run.State.Link.SerialPort;
  if (!port.DevicePath.empty()) {
    record.PortPath = port.DevicePath;
    record.PortNumber = 0;
  } else {
    record.PortNumber = port.PortNumber;
    record.PortPath = PortDevicePath(port.PortNumber);
  }
  const PortDescription description = DescribePort(record.PortPath);
  record.UsbId = description.UsbId;
  record.UsbSerial = description.Serial;
}

namespace {

// READ MEMORY of the unique ID; a refusal at the first acknowledge is read protection, which
// leaves the ID unknown without failing the run.
void ReadUniqueId(Link& link, RunRecord& record) {
  const ProductLine* line = record.ProductId ? FindProductLine(*record.ProductId)
                                             : static_cast<const ProductLine*>(nullptr);
  if (!record.ProductId) {
    record.UniqueIdNote = "no product ID";
  } else if (line == nullptr || line->UniqueIdAddress == 0) {
    record.UniqueIdNote = "the product line has no unique ID we know of";
  } else if (link.CurrentBootloaderInfo.Flags.Read == 0) {
    record.UniqueIdNote = "the bootloader does not offer READ MEMORY";
  } else {
    std::array<uint8_t, kUniqueIdBytes> id{};
    const LinkResult r = link.ReadMemory(line->UniqueIdAddress, kUniqueIdBytes, id.data());
    if (r.Succeeded()) {
      std::string text;
      for (uint8_t b : id) text += Format("{:02X}", b);
      record.UniqueId = text;
    } else if (r.Code() == ResultCommandRefused && r.Cause().Kind == FailureKind::Nack) {
      record.UniqueIdNote = "READ MEMORY refused: read protection is on";
    } else {
      record.UniqueIdNote = "READ MEMORY of the unique ID failed: " + r.CauseText();
    }
  }
}

bool TakesFromCounter(const Plan& plan) {
  return std::any_of(plan.Steps.begin(), plan.Steps.end(), [](const Step& step) {
    const auto* stamp = std::get_if<StampStep>(&step.Action);
    return stamp != nullptr && !stamp->CounterFile.empty();
  });
}

}  // namespace

void RecordDevice(Run& run, const IdentifyStep& step) {
  RunRecord& record = run.State.Record;
  Link& link = run.State.Link;
  record.Map = step.Map;
  record.AckVariant = link.AckVariant;
  record.BootloaderVersion = link.CurrentBootloaderInfo.Version;
  const BootloaderInfo& info = link.CurrentBootloaderInfo;
  record.ProductId.reset();
  if (info.IdLength > 0 && info.IdBytes.size() == info.IdLength) {
    uint32_t id = 0;
    for (uint8_t b : info.IdBytes) id = (id << 8) | b;
    record.ProductId = id;
  }
  record.UniqueId.reset();
  record.UniqueIdNote.clear();
  // The ledger of a counter names the board that holds each number: its unique ID is read for
  // it even when no record is wanted.
  if (record.Wanted || TakesFromCounter(run.Plan)) ReadUniqueId(link, record);
}

void RecordImage(Run& run, const DownloadStep& step) {
  RunRecord& record = run.State.Record;
  ImageRecord image;
  image.File = step.File;
  image.Size = run.ImageDataBytes;
  if (record.Wanted) image.Sha256 = Sha256OfFile(image.File).value_or("");
  record.Image = image;
}

void RecordProtection(Run& run, const ProtectStep& step) {
  std::string change;
  switch (step.What) {
    case ProtectStep::Kind::EnableRead:
      change = "read-protect";
      break;
    case ProtectStep::Kind::DisableRead:
      change = "read-unprotect";
      break;
    case ProtectStep::Kind::EnableWrite:
      change = "write-protect";
      for (std::size_t i = 0; i < step.Sectors.size(); ++i) {
        change += i == 0 ? ' ' : ',';
        change += std::to_string(step.Sectors[i]);
      }
      break;
    case ProtectStep::Kind::DisableWrite:
      change = "write-unprotect";
      break;
  }
  run.State.Record.Protection.push_back(change);
}

}  // namespace varnel::engine
