// "-F": the RAM flasher. After "-i" it is written into RAM with WRITE MEMORY and started with GO;
// from then on the run's erase, download, verify (by the CRC unit on the device, compared with
// the loader's own CRC), compare and read go through it. At the end of the run it resets into
// the ROM bootloader, so the run's last line changes find the board as they do without it.
#include <algorithm>
#include <vector>

#include "engine/messages.h"
#include "engine/run.h"
#include "flasher/flasher_image.h"

namespace varnel::engine {
namespace {

// The device the flasher is built for: the F1 high-density line.
constexpr uint32_t kFlasherProduct = 0x414;
// After the flasher's last answer, its reset into the ROM bootloader.
constexpr unsigned kResetPauseMs = 10;

std::string FlasherName(const FlasherSession& session) {
  const uint32_t v = session.Version();
  return "varnel-flasher " + std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

std::string Hex32(uint32_t value) {
  return Format("0x{:08X}", value);
}

// A fault the flasher answered: a write-protected page in class Protected, with the page and the
// way out; anything else in `exitClass`.
Outcome FailFromFlasher(Run& run, ExitClass exitClass, const char* message,
                        const LinkResult& result) {
  const FlasherSession& session = *run.Flasher;
  if (session.LastStatus() == FlasherStatus::WriteProtected) {
    const uint32_t page = (session.LastAddress() - 0x08000000u) / std::max(session.PageSize(), 1u);
    return run.Fail(ExitClass::Protected, message,
                    "page " + std::to_string(page) + " (" + Hex32(session.LastAddress()) +
                        ") is write-protected; " + kWriteProtectionWayOut);
  }
  return run.Fail(exitClass, message, result);
}

// The first byte where the flash differs from `expected`, read back through the flasher.
std::string FirstDifference(Run& run, uint32_t address, const uint8_t* expected, uint32_t size) {
  std::vector<uint8_t> flash(size);
  if (!ReadFlash(run, address, flash.data(), size).Succeeded()) return "the read-back failed";
  for (uint32_t i = 0; i < size; ++i) {
    if (flash[i] == expected[i]) continue;
    return Format("the CRC differs; first difference at 0x{:08X}: 0x{:02X} written, 0x{:02X} read",
                  address + i, expected[i], flash[i]);
  }
  return "the CRC differs, but a read-back matches";
}

}  // namespace

Outcome StartFlasher(Run& run, const FlasherStep& step) {
  Link& link = run.State.Link;
  if (run.Flasher) return Outcome::Continue;  // a second "-F": it runs already
  if (run.ProductId != kFlasherProduct) {
    return run.Fail(ExitClass::Usage, msg::kFlasherWrongDevice,
                    Format("it runs on product 0x{:03X} (F1 high-density); \"-i\" found 0x{:03X}",
                           kFlasherProduct, run.ProductId));
  }
  auto session = std::make_unique<FlasherSession>(link);
  const LinkResult started = session->Start(flasher::kImage, flasher::kImageSize,
                                            flasher::kLoadAddress, flasher::kRateOffset);
  if (!started.Succeeded()) {
    // The ROM refuses a write into RAM and GO only under read protection.
    if (started.Cause().Kind == FailureKind::Nack) {
      return run.Fail(ExitClass::Protected, msg::kFlasherNotLoaded,
                      started.CauseText() + "; " + kReadProtectionWayOut);
    }
    return run.Fail(ExitClass::NoAnswer, msg::kFlasherDidNotStart, started.CauseText());
  }
  run.Flasher = std::move(session);
  run.State.Record.Flasher = FlasherName(*run.Flasher);
  run.State.Record.Verification = "crc32";
  if (step.Rate && *step.Rate != run.Flasher->Rate()) {
    const LinkResult moved = run.Flasher->SetRate(*step.Rate);
    if (!moved.Succeeded()) {
      return run.Fail(ExitClass::NoAnswer,
                      Format(msg::kFlasherRateFailed, std::to_string(*step.Rate)), moved);
    }
  }
  return Outcome::Continue;
}

Outcome FlasherErase(Run& run, const EraseStep& step, const std::vector<uint16_t>& pages) {
  FlasherSession& session = *run.Flasher;
  if (step.What != EraseStep::Kind::Pages) {
    const LinkResult r = session.Erase(kFlasherMassErase, 0);
    if (!r.Succeeded()) return FailFromFlasher(run, ExitClass::EraseFailed, msg::kEraseFailed, r);
    run.ErasedAll = true;
    return Outcome::Continue;
  }
  for (const uint16_t page : pages) {
    const LinkResult r = session.Erase(page, 1);
    if (!r.Succeeded()) return FailFromFlasher(run, ExitClass::EraseFailed, msg::kEraseFailed, r);
    run.ErasedPages.insert(page);
  }
  return Outcome::Continue;
}

namespace {

// Writes one piece page by page (each page is programmed while the next arrives: a fault comes
// back with a later request); half-words that the piece covers only in part are filled
// with 0xFF, which leaves an erased byte as it is.
LinkResult WritePiece(FlasherSession& session, uint32_t address, const uint8_t* data,
                      uint32_t size) {
  const uint32_t page = std::max(session.PageSize(), 2u);
  const uint32_t start = address & ~1u;
  const uint32_t end = (address + size + 1) & ~1u;
  std::vector<uint8_t> chunk;
  for (uint32_t at = start; at < end;) {
    const uint32_t stop = std::min(end, (at / page + 1) * page);
    chunk.assign(stop - at, 0xFF);
    for (uint32_t a = std::max(at, address); a < std::min(stop, address + size); ++a) {
      chunk[a - at] = data[a - address];
    }
    if (LinkResult r = session.Write(at, chunk.data(), stop - at); !r.Succeeded()) return r;
    at = stop;
  }
  return {};
}

}  // namespace

bool FlashMatchesByCrc(Run& run, uint32_t address, const uint8_t* expected, uint32_t size) {
  // The CRC unit works on words: the bytes around a piece that does not fill its first and last
  // words are read and taken as they are.
  const uint32_t start = address & ~3u;
  const uint32_t end = (address + size + 3) & ~3u;
  std::vector<uint8_t> words(end - start);
  if (start != address && !ReadFlash(run, start, words.data(), address - start).Succeeded()) {
    return false;
  }
  if (end != address + size &&
      !ReadFlash(run, address + size, words.data() + (address + size - start), end - address - size)
           .Succeeded()) {
    return false;
  }
  std::copy(expected, expected + size, words.begin() + (address - start));
  uint32_t crc = 0;
  if (!run.Flasher->Checksum(start, end - start, crc).Succeeded()) return false;
  return crc == CrcUnit(words.data(), words.size());
}

Outcome FlasherWriteAndVerify(Run& run, const DownloadStep& step, const CMyImage* image,
                              int count) {
  LoaderHost& host = run.Host;
  for (int i = 0; i < count; ++i) {
    const CMyImage::View piece = image->ElementView(i);
    const LinkResult r = WritePiece(*run.Flasher, piece.Address, piece.Data, piece.Size);
    if (auto stopped = StopIfSignalled(run)) return *stopped;
    if (!r.Succeeded()) {
      return FailFromFlasher(run, ExitClass::WriteFailed, msg::kFlasherWriteFailed, r);
    }
    host.PieceDone(piece.Size);
    ReportProgress(host, Phase::Download, i, count);
  }
  // The last page programmed, and the first fault of any.
  if (const LinkResult r = run.Flasher->Sync(); !r.Succeeded()) {
    return FailFromFlasher(run, ExitClass::WriteFailed, msg::kFlasherWriteFailed, r);
  }
  if (!step.Verify) return Outcome::Continue;
  host.SetStatusText(msg::kVerifying);
  for (int i = 0; i < count; ++i) {
    const CMyImage::View piece = image->ElementView(i);
    if (!FlashMatchesByCrc(run, piece.Address, piece.Data, piece.Size)) {
      return run.Fail(ExitClass::WriteFailed, msg::kFlasherVerifyFailed,
                      FirstDifference(run, piece.Address, piece.Data, piece.Size));
    }
    host.PieceDone(piece.Size);
    ReportProgress(host, Phase::Verify, i, count);
  }
  host.SetPercentText("100%");
  return Outcome::Continue;
}

LinkResult ReadFlash(Run& run, uint32_t address, uint8_t* data, uint32_t size) {
  if (!run.Flasher) return run.State.Link.ReadBlocks(address, data, size);
  const uint32_t most = std::max(run.Flasher->PageSize(), 4u);
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(most, size - done);
    if (LinkResult r = run.Flasher->Read(address + done, n, data + done); !r.Succeeded()) return r;
    done += n;
  }
  return {};
}

Outcome BackToBootloader(Run& run) {
  if (!run.Flasher) return Outcome::Continue;
  Outcome outcome = Outcome::Continue;
  LeaveFlasher(run, outcome);
  if (outcome != Outcome::Continue) return outcome;
  run.Host.Pause(kResetPauseMs);  // the flasher's reset
  if (auto failed = Check(run, run.State.Link.ActivateDevice(), ExitClass::NoAnswer,
                          msg::kActivationFailed)) {
    return *failed;
  }
  return Outcome::Continue;
}

void LeaveFlasher(Run& run, Outcome& outcome) {
  if (!run.Flasher) return;
  const LinkResult left = run.Flasher->Leave();
  run.Flasher.reset();
  if (!left.Succeeded() && outcome == Outcome::Continue) {
    outcome = run.Fail(ExitClass::NoAnswer, msg::kFlasherLeaveFailed, left);
  }
}

}  // namespace varnel::engine
