// "-s": a serial number written into the flash and read back.
//
//   -s --a ADDR --val N [--fmt u32le|u32be|ascii:W]
//   -s --a ADDR --counter FILE [--fmt ...]
//
// The number of "--counter" is taken before the device is touched (BeginRun), under the
// counter file's lock, which is held only while the file is read and rewritten. Just before the
// WRITE MEMORY of the stamp the number is spent: a line in the ledger beside the counter
// ("FILE.ledger": number, unique ID, UTC time), appended under the same lock. From then on it
// may be on the device, and it never goes back. A run that fails before gives it back
// (FinishRun), so parallel runs, failed and stopped boards neither lose nor share a number.
// The stamp may only go where this run's download erased or wrote: flash is programmed from its
// erased state only, and a page the run left alone may hold anything. Nothing after it may erase
// or write it again.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/platform.h"
#include "engine/format.h"
#include "engine/ledger_pg.h"
#include "engine/messages.h"
#include "engine/production.h"
#include "image/image.h"

namespace varnel::engine {
namespace {

constexpr unsigned kCounterLockWaitMs = 10000;
constexpr std::size_t kWidestAscii = 20;  // the digits of the largest 64-bit number

// The counter file's numbers as listed; false when any word is not a decimal number or there is
// none. Judge says whether they can be handed out.
bool ParseCounter(const std::string& text, uint64_t& next, std::vector<uint64_t>& given) {
  std::istringstream in(text);
  std::string word;
  std::vector<uint64_t> numbers;
  while (in >> word) {
    uint64_t n = 0;
    if (!DecimalNumber64(word, n)) return false;
    numbers.push_back(n);
  }
  if (numbers.empty()) return false;
  next = numbers.front();
  // A number listed twice, or one from the next new number up, would be handed out twice: Judge
  // refuses such a counter rather than guess which line is wrong.
  given.assign(numbers.begin() + 1, numbers.end());
  return true;
}

std::string CounterText(uint64_t next, std::vector<uint64_t> given) {
  std::sort(given.begin(), given.end());
  std::string text = std::to_string(next) + "\n";
  for (uint64_t n : given) text += std::to_string(n) + "\n";
  return text;
}

// Whether the counter's numbers can be handed out as they stand: no number given back twice or
// also still to come, none the ledger names as spent, and one left to take.
CounterVerdict Judge(uint64_t next, std::vector<uint64_t> given, const std::set<uint64_t>& spent) {
  std::sort(given.begin(), given.end());
  for (std::size_t i = 0; i < given.size(); ++i) {
    if ((i > 0 && given[i] == given[i - 1]) || given[i] >= next) {
      return {CounterFault::Twice, given[i]};
    }
    if (spent.count(given[i]) != 0) return {CounterFault::Spent, given[i]};
  }
  const auto ahead = spent.lower_bound(next);
  if (ahead != spent.end()) return {CounterFault::Spent, *ahead};
  if (given.empty() && next == UINT64_MAX) return {CounterFault::Exhausted, next};
  return {};
}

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

std::string TagsJsonOf(const RunRecord& record) {
  nlohmann::json tags = nlohmann::json::object();
  for (const auto& [key, value] : record.Tags) tags[key] = value;
  return tags.dump();
}

// The next number of a postgresql:// counter, "taken" under this process's lease.
Outcome TakeFromDatabase(Run& run, const StampStep& request, uint64_t& value) {
  pg::Address address;
  if (std::optional<Failure> bad = pg::ReadAddress(request.CounterFile, address)) {
    return run.Fail(*bad);
  }
  Failure failure;
  pg::Ledger* ledger = pg::LedgerFor(address, failure);
  if (ledger == nullptr) return run.Fail(failure);
  bool missing = false;
  std::string error;
  const pg::Holder holder = pg::HolderFor(SlotOf(run));
  bool taken = ledger->Take(holder, TagsJsonOf(run.State.Record), value, missing, error);
  // A connection the server dropped (a restart) is opened again once.
  if (!taken && !ledger->Usable()) {
    ledger = pg::LedgerFor(address, failure);
    if (ledger == nullptr) return run.Fail(failure);
    taken = ledger->Take(holder, TagsJsonOf(run.State.Record), value, missing, error);
  }
  if (!taken) {
    if (missing) {
      return run.Fail(ExitClass::Usage, Format(msg::kLedgerNoCounter, address.Counter),
                      "create it with varnel-loader --numbers URL --create --first N");
    }
    return run.Fail(ExitClass::FileProblem, Format(msg::kLedgerUnusable, address.Url), error);
  }
  pg::KeepLease(address);
  if (!EncodeStamp(request.Format, value)) {
    // Back to the counter, for a run with a wider format.
    ledger->Conclude(holder, value, pg::Final::Free, "", "", nullptr, error);
    return run.Fail(ExitClass::Usage, Format(msg::kBadParameter, std::to_string(value)),
                    "the counter's next number does not fit the format " + request.Format);
  }
  return Outcome::Continue;
}

// Just before the stamp is sent: the number as "writing" on the board, or the board's own.
Outcome WriteAheadInDatabase(Run& run, StampRecord& stamp) {
  pg::Address address;
  pg::ReadAddress(stamp.CounterFile, address);
  Failure failure;
  pg::Ledger* ledger = pg::LedgerFor(address, failure);
  if (ledger == nullptr) return run.Fail(failure);
  const std::string board = run.State.Record.UniqueId.value_or("");
  uint64_t number = 0;
  std::string error;
  bool written = ledger->Writing(pg::HolderFor(SlotOf(run)), stamp.Value, board, number, error);
  if (!written && !ledger->Usable()) {
    ledger = pg::LedgerFor(address, failure);
    if (ledger == nullptr) return run.Fail(failure);
    written = ledger->Writing(pg::HolderFor(SlotOf(run)), stamp.Value, board, number, error);
  }
  if (!written) {
    return run.Fail(ExitClass::FileProblem, Format(msg::kLedgerUnusable, address.Url), error);
  }
  if (number != stamp.Value) {
    const std::optional<std::vector<uint8_t>> bytes = EncodeStamp(stamp.Format, number);
    stamp.Value = number;
    if (!bytes) {
      stamp.Sent = true;  // the board's number stays the board's
      return run.Fail(ExitClass::Usage, Format(msg::kBadParameter, std::to_string(number)),
                      "the board's own number does not fit the format " + stamp.Format);
    }
    stamp.Bytes = HexBytes(*bytes);
  }
  return Outcome::Continue;
}

// The final state of a database number at the end of a run that writes no record with it.
void ConcludeInDatabase(Run& run, StampRecord& stamp, pg::Final end) {
  pg::Address address;
  pg::ReadAddress(stamp.CounterFile, address);
  std::string error;
  const std::string board = run.State.Record.UniqueId.value_or("");
  if (!pg::ConcludeNumber(address, pg::HolderFor(SlotOf(run)), stamp.Value, end, board, "", nullptr,
                          error)) {
    run.Host.ShowWarning("The serial number " + std::to_string(stamp.Value) +
                         " could not be settled in the ledger: " + error);
    stamp.State = end == pg::Final::Free ? "taken" : "writing";
  }
}

// The next number of the counter file, taken under its lock.
Outcome TakeFromCounter(Run& run, const StampStep& request, uint64_t& value) {
  CounterVerdict verdict;
  bool tooLarge = false;
  std::string error;
  const bool done = platform::UpdateLockedFile(
      request.CounterFile,
      [&](std::string& text) {
        uint64_t taken = 0;
        verdict = TakeSerial(text, taken, SpentNumbers(LedgerPath(request.CounterFile)));
        // A number the format cannot hold stays in the file for a run with a wider format.
        tooLarge = verdict.Fault == CounterFault::None && !EncodeStamp(request.Format, taken);
        value = taken;
        return verdict.Fault == CounterFault::None && !tooLarge;
      },
      kCounterLockWaitMs, error);
  const std::string& file = request.CounterFile;
  if (!done) return run.Fail(ExitClass::FileProblem, Format(msg::kCounterUnusable, file), error);
  switch (verdict.Fault) {
    case CounterFault::None:
      break;
    case CounterFault::NotNumbers:
      return run.Fail(ExitClass::Usage, Format(msg::kCounterNotNumber, file));
    case CounterFault::Twice:
      return run.Fail(ExitClass::Usage, Format(msg::kCounterTwice, file, verdict.Number));
    case CounterFault::Spent:
      return run.Fail(ExitClass::Usage, Format(msg::kCounterSpent, file, verdict.Number),
                      "the ledger is " + LedgerPath(file));
    case CounterFault::Exhausted:
      return run.Fail(ExitClass::Usage, Format(msg::kCounterExhausted, file));
  }
  if (tooLarge) {
    return run.Fail(ExitClass::Usage, Format(msg::kBadParameter, std::to_string(value)),
                    "the counter's next number does not fit the format " + request.Format);
  }
  return Outcome::Continue;
}

// The counter's number is spent: its line goes into the ledger, under the counter's lock,
// before the WRITE MEMORY that may put it on the device.
Outcome SpendNumber(Run& run, StampRecord& stamp) {
  if (pg::IsDatabaseUrl(stamp.CounterFile)) return WriteAheadInDatabase(run, stamp);
  const RunRecord& record = run.State.Record;
  const std::string ledger = LedgerPath(stamp.CounterFile);
  const std::string line = std::to_string(stamp.Value) + " " + record.UniqueId.value_or("-") + " " +
                           UtcNowIso8601() + "\n";
  bool appended = false;
  std::string error;
  const bool done = platform::UpdateLockedFile(
      stamp.CounterFile,
      [&](std::string&) {
        appended = platform::AppendToFile(ledger, line, error);
        return false;
      },
      kCounterLockWaitMs, error);
  if (!done || !appended) {
    return run.Fail(ExitClass::RecordLost, Format(msg::kLedgerNotWritten, ledger), error);
  }
  return Outcome::Continue;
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

std::string LedgerPath(const std::string& counterFile) {
  return counterFile + ".ledger";
}

std::set<uint64_t> SpentNumbers(const std::string& ledgerFile) {
  std::set<uint64_t> spent;
  std::ifstream in(platform::PathOf(ledgerFile));
  for (std::string line; std::getline(in, line);) {
    uint64_t n = 0;
    if (DecimalNumber64(line.substr(0, line.find(' ')), n)) spent.insert(n);
  }
  return spent;
}

std::optional<Failure> CounterFileFault(const std::string& counterFile) {
  const std::string unusable = Format(msg::kCounterUnusable, counterFile);
  const std::filesystem::path path = platform::PathOf(counterFile);
  const platform::FileFacts facts = platform::FactsOf(path);
  if (!facts.Exists)
    return Failure{unusable, counterFile + ": no such file", ExitClass::FileProblem};
  if (!facts.Regular)
    return Failure{unusable, counterFile + ": not a regular file", ExitClass::Usage};
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > platform::kLargestLockedFile) {
    return Failure{
        unusable,
        counterFile + ": larger than " + std::to_string(platform::kLargestLockedFile) + " bytes",
        ExitClass::FileProblem};
  }
  const std::string ledger = LedgerPath(counterFile);
  const platform::FileFacts ledgerFacts = platform::FactsOf(platform::PathOf(ledger));
  if (ledgerFacts.Exists && !ledgerFacts.Regular) {
    return Failure{unusable, ledger + ": not a regular file", ExitClass::Usage};
  }
  return std::nullopt;
}

CounterVerdict TakeSerial(std::string& text, uint64_t& taken, const std::set<uint64_t>& spent) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ParseCounter(text, next, given)) return {CounterFault::NotNumbers, 0};
  if (const CounterVerdict verdict = Judge(next, given, spent);
      verdict.Fault != CounterFault::None) {
    return verdict;
  }
  if (!given.empty()) {
    const auto smallest = std::min_element(given.begin(), given.end());
    taken = *smallest;
    given.erase(smallest);
  } else {
    taken = next++;
  }
  text = CounterText(next, given);
  return {};
}

bool GiveBackSerial(std::string& text, uint64_t number) {
  uint64_t next = 0;
  std::vector<uint64_t> given;
  if (!ParseCounter(text, next, given)) return false;
  // A number already known as free, or never handed out, needs no giving back.
  if (number < next && std::find(given.begin(), given.end(), number) == given.end()) {
    given.push_back(number);
  }
  text = CounterText(next, given);
  return true;
}

Outcome StampSerial(Run& run, const StampStep& step) {
  std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  std::optional<std::vector<uint8_t>> bytes = EncodeStamp(step.Format, stamp->Value);
  const uint32_t address = *step.Address;

  run.Host.SetStatusText(msg::kStamping);
  if (!stamp->CounterFile.empty()) {
    const Outcome spent = SpendNumber(run, *stamp);
    if (spent != Outcome::Continue) return spent;
  }
  // Whatever happens from here on, the device may hold the number.
  stamp->Sent = true;
  Link& link = run.State.Link;
  // The ledger may have given the board its own number.
  const std::optional<std::vector<uint8_t>> own = EncodeStamp(step.Format, stamp->Value);
  if (own) bytes = own;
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
  } else if (pg::IsDatabaseUrl(step->CounterFile)) {
    const Outcome taken = TakeFromDatabase(run, *step, stamp.Value);
    if (taken != Outcome::Continue) return taken;
  } else {
    const Outcome taken = TakeFromCounter(run, *step, stamp.Value);
    if (taken != Outcome::Continue) return taken;
  }
  stamp.Bytes = HexBytes(*EncodeStamp(stamp.Format, stamp.Value));
  stamp.State = "taken";
  record.Stamp = stamp;
  return Outcome::Continue;
}

void FinishRun(Run& run, Outcome outcome) {
  std::optional<StampRecord>& stamp = run.State.Record.Stamp;
  if (!stamp) return;
  if (pg::IsDatabaseUrl(stamp->CounterFile)) {
    // Spent once it may have reached the device, else free again; with a record, the front end
    // writes that state in the record's transaction.
    stamp->State = stamp->Sent ? "spent" : "given-back";
    stamp->Pending = run.State.Record.NumberWithRecord;
    if (!stamp->Pending) {
      ConcludeInDatabase(run, *stamp, stamp->Sent ? pg::Final::Spent : pg::Final::Free);
    }
    return;
  }
  // A number that may have reached the device is spent: its ledger line is already written.
  if (stamp->Sent) {
    stamp->State = "spent";
    return;
  }
  if (stamp->CounterFile.empty()) {
    stamp->State = "unused";
    return;
  }
  if (outcome == Outcome::Continue) return;
  std::string error;
  bool malformed = false;
  const bool done = platform::UpdateLockedFile(
      stamp->CounterFile,
      [&](std::string& text) {
        malformed = !GiveBackSerial(text, stamp->Value);
        return !malformed;
      },
      kCounterLockWaitMs, error);
  if (!done || malformed) {
    if (malformed) error = stamp->CounterFile + " no longer holds a list of numbers";
    run.Host.ShowWarning("The serial number " + std::to_string(stamp->Value) +
                         " could not be given back: " + error);
    return;
  }
  stamp->State = "given-back";
}

}  // namespace varnel::engine
