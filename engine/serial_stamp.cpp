// "-s": a serial number written into the flash and read back.
//
//   -s --a ADDR --val N [--fmt u32le|u32be|ascii:W]
//   -s --a ADDR --counter FILE|URL [--new-number] [--fmt ...]
//
// The number of "--counter" belongs to the board, in whichever store the counter names (a file
// or a postgresql:// database, engine/ledger.h): the run starts only when the ledger can give a
// number (CanTake); once "-i" has read the board's unique ID the ledger gives it the number it
// already holds, or a fresh one ("--new-number": always a fresh one, the old one void). A board
// whose unique ID cannot be read gets none: the run fails before anything is erased. Just before
// the WRITE MEMORY of the stamp the ledger notes that the number is being written to the board;
// from then on it may be on the device, and it never goes back. A run that fails before gives a
// number it took back (FinishRun), so parallel runs, failed, stopped and killed boards neither lose
// nor share a number. The stamp may only go where this run's download erased or wrote: flash is
// programmed from its erased state only, and a page the run left alone may hold anything. Nothing
// after it may erase or write it again.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "common/platform.h"
#include "engine/format.h"
#include "engine/ledger.h"
#include "engine/messages.h"
#include "engine/production.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

constexpr std::size_t kWidestAscii = 20;  // the digits of the largest 64-bit number

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) text += Format("{:02X}", b);
  return text;
}

// The slot a database ledger's entry names: the run's port word.
std::string SlotOf(const Run& run) {
  const std::vector<std::string>& words = run.Plan.Words;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--pn") return words[i + 1];
  }
  return "";
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeStamp(const std::string& format, uint64_t value) {
  if (format == "u32le" || format == "u32be") {
    if (value > UINT32_MAX) return std::nullopt;
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) {
      const int shift = format == "u32le" ? 8 * i : 8 * (3 - i);
      bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return bytes;
  }
  const std::string prefix = "ascii:";
  if (format.rfind(prefix, 0) != 0) return std::nullopt;
  uint32_t width = 0;
  if (!DecimalNumber(format.substr(prefix.size()), kWidestAscii, width) || width == 0) {
    return std::nullopt;
  }
  const std::string digits = std::to_string(value);
  if (digits.size() > width) return std::nullopt;
  const std::string text = std::string(width - digits.size(), '0') + digits;
  return std::vector<uint8_t>(text.begin(), text.end());
}

namespace {

// The step's failure from a ledger's.
Outcome FailWith(Run& run, const Failure& failure) {
  return run.Fail(failure.Class, failure.Message, failure.Cause);
}

const StampStep* CounterStamp(const Plan& plan) {
  for (const Step& s : plan.Steps) {
    const auto* stamp = std::get_if<StampStep>(&s.Action);
    if (stamp != nullptr && !stamp->CounterFile.empty()) return stamp;
  }
  return nullptr;
}

}  // namespace

Outcome NumberForBoard(Run& run) {
  RunRecord& record = run.State.Record;
  const StampStep* step = CounterStamp(run.Plan);
  if (step == nullptr || !record.Stamp || record.Stamp->Taken) return Outcome::Continue;
  StampRecord& stamp = *record.Stamp;
  if (!record.UniqueId) {
    return run.Fail(ExitClass::NoAnswer, Format(msg::kNoUniqueId, step->CounterFile),
                    record.UniqueIdNote.empty() ? "no unique ID" : record.UniqueIdNote);
  }
  TakeRequest request;
  request.UniqueId = *record.UniqueId;
  request.Format = step->Format;
  request.NewNumber = step->NewNumber;
  request.Tags = record.Tags;
  TakenNumber taken;
  if (const std::optional<Failure> failed =
          OpenLedger(step->CounterFile, SlotOf(run))->Take(request, taken)) {
    return FailWith(run, *failed);
  }
  stamp.Value = taken.Number;
  stamp.Taken = true;
  stamp.Reused = taken.Reused;
  stamp.Replaces = taken.Replaces;
  stamp.Board = *record.UniqueId;
  stamp.Bytes = HexBytes(*EncodeStamp(stamp.Format, stamp.Value));
  stamp.State = taken.Reused ? "kept" : "taken";
  return Outcome::Continue;
}

Outcome StampSerial(Run& run, const StampStep& step) {
  std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  if (!step.CounterFile.empty() && !stamp->Taken) {
    // No "-i" of this run read the board's unique ID.
    return run.Fail(ExitClass::NoAnswer, Format(msg::kNoUniqueId, step.CounterFile),
                    "no -i of this run read it");
  }
  const uint32_t address = *step.Address;

  run.Host.SetStatusText(msg::kStamping);
  std::unique_ptr<Ledger> ledger;
  if (!stamp->CounterFile.empty()) {
    ledger = OpenLedger(stamp->CounterFile, SlotOf(run));
    if (const std::optional<Failure> failed =
            ledger->MarkWriting(stamp->Value, stamp->Board, stamp->Replaces)) {
      return FailWith(run, *failed);
    }
  }
  // Whatever happens from here on, the device may hold the number.
  stamp->Sent = true;
  Link& link = run.State.Link;
  const std::optional<std::vector<uint8_t>> bytes = EncodeStamp(step.Format, stamp->Value);
  const auto size = static_cast<uint32_t>(bytes->size());
  LinkResult result = link.WriteBlocks(address, bytes->data(), size, false);
  if (result.Succeeded()) result = link.VerifyBlocks(address, bytes->data(), size, false);
  if (!result.Succeeded()) {
    return run.Fail(ExitClass::WriteFailed,
                    Format(msg::kStampNotWritten, std::to_string(stamp->Value)), result);
  }
  run.Host.PieceDone(size);
  run.Host.StepEnded();
  stamp->Written = true;
  // The number is on the board; had this entry not been written, the next start would find the
  // writing entry and spend the number all the same. A record that carries the number's final
  // state (RunRecord::NumberWithRecord) writes it with the record instead.
  if (ledger && !run.State.Record.NumberWithRecord) {
    if (const std::optional<Failure> failed = ledger->Spend(stamp->Value, stamp->Board)) {
      return FailWith(run, *failed);
    }
    stamp->State = "spent";
  }
  return Outcome::Continue;
}

Outcome BeginRun(Run& run) {
  RunRecord& record = run.State.Record;
  record.Stamp.reset();
  record.ProductId.reset();
  record.UniqueId.reset();
  record.UniqueIdNote.clear();
  record.BootloaderVersion.reset();
  record.AckVariant.reset();
  record.Map.clear();
  record.Image.reset();
  record.Protection.clear();

  const StampStep* step = nullptr;
  for (const Step& s : run.Plan.Steps) {
    if (const auto* stamp = std::get_if<StampStep>(&s.Action)) step = stamp;
  }
  if (step == nullptr) return Outcome::Continue;
  // The check before the run made sure of the address, the value and its format.
  StampRecord stamp;
  stamp.Address = *step->Address;
  stamp.Format = step->Format;
  stamp.CounterFile = step->CounterFile;
  if (step->Value) {
    stamp.Value = *step->Value;
    stamp.Bytes = HexBytes(*EncodeStamp(stamp.Format, stamp.Value));
    stamp.State = "taken";
  } else {
    // The entries of runs that are gone are settled, the ledger is read (or reached) and the
    // counter judged before the device is touched: a ledger that cannot be read could hand out a
    // spent number.
    if (const std::optional<Failure> failed =
            OpenLedger(step->CounterFile, SlotOf(run))->CanTake(step->Format)) {
      return FailWith(run, *failed);
    }
    stamp.State = "none";
  }
  record.Stamp = stamp;
  return Outcome::Continue;
}

void FinishRun(Run& run, Outcome outcome) {
  std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  if (!stamp) return;
  // With a record that carries the number's final state, the front end writes it in the
  // record's transaction (pg::KeepRecord).
  const bool withRecord = run.State.Record.NumberWithRecord && !stamp->CounterFile.empty();
  // A number that may have reached the device is spent.
  if (stamp->Sent) {
    if (withRecord) {
      stamp->Pending = true;
    } else if (!stamp->CounterFile.empty() && !stamp->Written) {
      // The stamp failed after its WRITE MEMORY was sent: the board may hold the number. (One
      // read back was spent by StampSerial, or its writing entry resolves to spent.)
      if (const std::optional<Failure> failed =
              OpenLedger(stamp->CounterFile, SlotOf(run))->Spend(stamp->Value, stamp->Board)) {
        run.Host.ShowWarning("The serial number " + std::to_string(stamp->Value) +
                             " could not be settled in the ledger: " + failed->Message + " " +
                             failed->Cause);
        stamp->State = "writing";
        return;
      }
    }
    stamp->State = "spent";
    return;
  }
  if (stamp->CounterFile.empty()) {
    stamp->State = "unused";
    return;
  }
  // The board keeps the number it held; a number never taken has nothing to give back.
  if (!stamp->Taken || stamp->Reused) return;
  if (outcome == Outcome::Continue) return;
  if (withRecord) {
    stamp->State = "given-back";
    stamp->Pending = true;
    return;
  }
  if (const std::optional<Failure> failed =
          OpenLedger(stamp->CounterFile, SlotOf(run))->GiveBack(stamp->Value)) {
    run.Host.ShowWarning("The serial number " + std::to_string(stamp->Value) +
                         " could not be given back: " + failed->Message + " " + failed->Cause);
    return;
  }
  stamp->State = "given-back";
}

}  // namespace varnel::engine
