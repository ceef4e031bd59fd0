// The ledger's store for one PC: the counter file (the next new number, then the numbers given
// back) and its journal "FILE.ledger" beside it, one entry a line, each appended whole and synced
// to the disk before the step it guards, all under the counter's lock "FILE.lock".
//
//   NUMBER STATE UID TIME OWNER [NOTE...]
//
// STATE is taken, writing, spent, free or void; UID the board's unique ID or "-"; TIME UTC;
// OWNER the run as PID:START@HOST (START tells a process from a later one given the same PID);
// NOTE the reason of a void number or how an entry was settled. A writing entry that ends
// "replaces N" voids N, the board's number before "--new-number". The last entry of a number is
// its state. A line "NUMBER UID TIME" (the journal of older versions) is a spent number.
//
// The journal is the account; the counter file only says which number comes next. A number the
// journal gives back but the counter does not list (a process killed between the two writes) is
// listed again, so neither write can lose a number.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/platform.h"
#include "engine/bounded_lines.h"
#include "engine/format.h"
#include "engine/ledger.h"
#include "engine/ledger_pg.h"
#include "engine/messages.h"
#include "engine/production.h"
#include "engine/run_record.h"

namespace varnel::engine {
namespace {

constexpr unsigned kLockWaitMs = 10000;
// An entry is a few words: a longer line is no entry of this program.
constexpr std::size_t kLongestEntry = 4096;

constexpr const char* kStateNames[] = {"taken", "writing", "spent", "free", "void"};

bool StateOf(const std::string& word, NumberState& state) {
  for (std::size_t i = 0; i < std::size(kStateNames); ++i) {
    if (word == kStateNames[i]) {
      state = static_cast<NumberState>(i);
      return true;
    }
  }
  return false;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The journal as read: each number's last entry, and each board's last number.
struct Journal {
  std::map<uint64_t, NumberEntry> Numbers;
  std::map<std::string, uint64_t> BoardNumber;
};

// Applies one entry; false with what is wrong with it appended to `why`.
bool ApplyLine(const std::string& line, Journal& journal, std::string& why) {
  const std::vector<std::string> words = SplitWords(line);
  NumberEntry entry;
  if (words.size() < 3 || !DecimalNumber64(words[0], entry.Number)) {
    why += "is not an entry";
    return false;
  }
  if (!StateOf(words[1], entry.State)) {
    if (words.size() != 3) {
      why += "is not an entry";
      return false;
    }
    entry.State = NumberState::Spent;
    if (words[1] != "-") entry.UniqueId = words[1];
    entry.Time = words[2];
  } else {
    if (words.size() < 5) {
      why += "is not an entry";
      return false;
    }
    if (words[2] != "-") entry.UniqueId = words[2];
    entry.Time = words[3];
    entry.Owner = words[4];
    for (std::size_t i = 5; i < words.size(); ++i) {
      if (i > 5) entry.Reason += ' ';
      entry.Reason += words[i];
    }
  }
  if (entry.State == NumberState::Writing && words.size() == 7 && words[5] == "replaces") {
    uint64_t old = 0;
    if (!DecimalNumber64(words[6], old)) {
      why += "replaces no number";
      return false;
    }
    NumberEntry& replaced = journal.Numbers[old];
    replaced.Number = old;
    replaced.State = NumberState::Void;
    replaced.Time = entry.Time;
    replaced.Reason = "replaced by " + words[0] + " (--new-number)";
    entry.Reason.clear();
  }
  if (entry.UniqueId &&
      (entry.State == NumberState::Writing || entry.State == NumberState::Spent)) {
    journal.BoardNumber[*entry.UniqueId] = entry.Number;
  }
  journal.Numbers[entry.Number] = entry;
  return true;
}

// Reads the journal whole, or says why it cannot be. A last line without its newline is a write
// cut short: the step it guards was never taken, and the next append cuts it away.
std::optional<Failure> ReadJournal(const std::string& path, Journal& journal) {
  const std::string unreadable = Format(msg::kLedgerUnreadable, path);
  const platform::FileFacts facts = platform::FactsOf(platform::PathOf(path));
  if (!facts.Exists) return std::nullopt;
  if (!facts.Regular) return Failure{unreadable, path + ": not a regular file", ExitClass::Usage};
  std::ifstream in(platform::PathOf(path), std::ios::binary);
  if (!in) return Failure{unreadable, path + ": cannot be opened", ExitClass::FileProblem};
  std::string line;
  for (uint64_t number = 1;; ++number) {
    const LineRead read = ReadBoundedLine(in, line, kLongestEntry);
    if (read == LineRead::End || read == LineRead::Cut) return std::nullopt;
    const std::string where = path + ": line " + std::to_string(number);
    if (read == LineRead::TooLong) {
      return Failure{unreadable,
                     where + " is longer than " + std::to_string(kLongestEntry) + " bytes",
                     ExitClass::FileProblem};
    }
    if (read == LineRead::Failed) {
      return Failure{unreadable, where + " cannot be read", ExitClass::FileProblem};
    }
    if (line.empty()) continue;
    std::string why = where + " ";
    if (!ApplyLine(line, journal, why)) return Failure{unreadable, why, ExitClass::FileProblem};
  }
}

std::string HostWord() {
  // A name that would split the entry's words is written as "-" (built by appending: GCC 12 at
  // -O3 reports a false -Wrestrict on assigning a literal to a string here).
  std::string host = platform::HostName();
  if (!host.empty() && host.find_first_of(" \t\r\n@") == std::string::npos) return host;
  std::string none;
  none += '-';
  return none;
}

std::string OwnerWord() {
  const unsigned long pid = platform::ProcessId();
  return std::to_string(pid) + ":" + platform::ProcessTag(pid) + "@" + HostWord();
}

// Whether the run that wrote `owner` has ended. A run on another host cannot be told: it counts
// as running.
bool OwnerGone(const std::string& owner) {
  const std::size_t colon = owner.find(':');
  const std::size_t at = owner.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) return false;
  if (owner.substr(at + 1) != HostWord()) return false;
  uint64_t pid = 0;
  if (!DecimalNumber64(owner.substr(0, colon), pid)) return false;
  const std::string tag = owner.substr(colon + 1, at - colon - 1);
  const std::string now = platform::ProcessTag(static_cast<unsigned long>(pid));
  return now.empty() || (now != "-" && tag != "-" && now != tag);
}

// The counter file a name comes to: a symbolic link's target, so that every link shares one
// counter, its lock and its journal.
std::string CounterTarget(const std::string& counter) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(platform::PathOf(counter), error);
  return error ? counter : platform::Utf8Of(target);
}

class FileLedger final : public Ledger {
 public:
  explicit FileLedger(const std::string& counter)
      : name_(counter),
        counter_(CounterTarget(counter)),
        journal_(LedgerPath(counter_)),
        owner_(OwnerWord()) {}

  std::string Name() const override { return name_; }

  std::optional<Failure> Resolve() override {
    return Locked([&](std::string& text, Journal& journal, bool& rewrite) {
      return Settle(text, journal, rewrite);
    });
  }

  std::optional<Failure> CanTake(const std::string& format) override {
    return Locked([&](std::string& text, Journal& journal, bool& rewrite) {
      if (std::optional<Failure> fault = Settle(text, journal, rewrite)) return fault;
      std::string copy = text;
      uint64_t number = 0;
      if (std::optional<Failure> fault = Refusal(TakeSerial(copy, number, Held(journal)))) {
        return fault;
      }
      TakeRequest request;
      request.Format = format;
      if (!EncodeStamp(format, number)) return TooWide(number, request);
      return std::optional<Failure>();
    });
  }

  std::optional<Failure> Take(const TakeRequest& request, TakenNumber& taken) override {
    return Locked([&](std::string& text, Journal& journal, bool& rewrite) {
      if (std::optional<Failure> fault = Settle(text, journal, rewrite)) return fault;
      const NumberEntry* own = nullptr;
      if (const auto board = journal.BoardNumber.find(request.UniqueId);
          board != journal.BoardNumber.end()) {
        const NumberEntry& entry = journal.Numbers[board->second];
        if (entry.UniqueId == request.UniqueId &&
            (entry.State == NumberState::Spent || entry.State == NumberState::Writing)) {
          own = &entry;
        }
      }
      if (own != nullptr && own->State == NumberState::Writing) {
        return std::optional<Failure>(Failure{
            Format(msg::kBoardBeingWritten, request.UniqueId),
            "the run " + own->Owner + " is writing " + std::to_string(own->Number) + " to it",
            ExitClass::Failure});
      }
      if (own != nullptr && !request.NewNumber) {
        if (!EncodeStamp(request.Format, own->Number)) return TooWide(own->Number, request);
        taken = TakenNumber{own->Number, true, std::nullopt};
        return std::optional<Failure>();
      }
      std::string next = text;
      uint64_t number = 0;
      const CounterVerdict verdict = TakeSerial(next, number, Held(journal));
      if (std::optional<Failure> fault = Refusal(verdict)) return fault;
      // A number the format cannot hold stays in the file for a run with a wider format.
      if (!EncodeStamp(request.Format, number)) return TooWide(number, request);
      if (std::optional<Failure> fault = Append(number, "taken", request.UniqueId, "")) {
        return fault;
      }
      text = next;
      rewrite = true;
      taken = TakenNumber{number, false, std::nullopt};
      if (own != nullptr) taken.Replaces = own->Number;
      return std::optional<Failure>();
    });
  }

  std::optional<Failure> MarkWriting(uint64_t number, const std::string& uniqueId,
                                     std::optional<uint64_t> replaces) override {
    return Locked([&](std::string&, Journal&, bool&) {
      return Append(number, "writing", uniqueId,
                    replaces ? "replaces " + std::to_string(*replaces) : "");
    });
  }

  std::optional<Failure> Spend(uint64_t number, const std::string& uniqueId) override {
    return Locked(
        [&](std::string&, Journal&, bool&) { return Append(number, "spent", uniqueId, ""); });
  }

  std::optional<Failure> GiveBack(uint64_t number) override {
    return Locked([&](std::string& text, Journal& journal, bool& rewrite) {
      const auto entry = journal.Numbers.find(number);
      const std::string uid =
          entry != journal.Numbers.end() && entry->second.UniqueId ? *entry->second.UniqueId : "";
      if (std::optional<Failure> fault = Append(number, "free", uid, "")) return fault;
      if (!GiveBackSerial(text, number)) {
        return std::optional<Failure>(Failure{Format(msg::kCounterNotNumber, name_),
                                              counter_ + " no longer holds a list of numbers",
                                              ExitClass::Usage});
      }
      rewrite = true;
      return std::optional<Failure>();
    });
  }

  std::optional<Failure> Void(uint64_t number, const std::string& reason) override {
    return Locked([&](std::string&, Journal& journal, bool&) {
      const auto entry = journal.Numbers.find(number);
      const std::string uid =
          entry != journal.Numbers.end() && entry->second.UniqueId ? *entry->second.UniqueId : "";
      return Append(number, "void", uid, reason);
    });
  }

  std::optional<Failure> LookupByUid(const std::string& uniqueId,
                                     std::optional<NumberEntry>& found) override {
    return Locked([&](std::string&, Journal& journal, bool&) {
      found.reset();
      const auto board = journal.BoardNumber.find(uniqueId);
      if (board != journal.BoardNumber.end()) {
        const NumberEntry& entry = journal.Numbers[board->second];
        if (entry.UniqueId == uniqueId) found = entry;
      }
      return std::optional<Failure>();
    });
  }

  std::optional<Failure> List(std::vector<NumberEntry>& entries) override {
    return Locked([&](std::string& text, Journal& journal, bool&) {
      // Numbers given back that no journal entry names (a counter of an older version).
      uint64_t next = 0;
      std::vector<uint64_t> given;
      if (ReadCounter(text, next, given)) {
        for (uint64_t number : given) {
          if (journal.Numbers.count(number) != 0) continue;
          journal.Numbers[number].Number = number;
        }
      }
      entries.clear();
      for (const auto& [number, entry] : journal.Numbers) entries.push_back(entry);
      return std::optional<Failure>();
    });
  }

 private:
  using Work = std::function<std::optional<Failure>(std::string&, Journal&, bool&)>;

  // Runs `work` under the counter's lock with the journal read whole; the counter's text is
  // rewritten when `work` sets `rewrite`, also when it fails after that.
  std::optional<Failure> Locked(const Work& work) {
    std::optional<Failure> fault;
    std::string error;
    const bool done = platform::UpdateLockedFile(
        counter_,
        [&](std::string& text) {
          Journal journal;
          fault = ReadJournal(journal_, journal);
          if (fault) return false;
          bool rewrite = false;
          fault = work(text, journal, rewrite);
          return rewrite;
        },
        kLockWaitMs, error);
    if (!done) return Failure{Format(msg::kCounterUnusable, name_), error, ExitClass::FileProblem};
    return fault;
  }

  std::optional<Failure> Append(uint64_t number, const char* state, const std::string& uid,
                                const std::string& note) {
    std::string line = std::to_string(number) + " " + state + " " + (uid.empty() ? "-" : uid) +
                       " " + UtcNowIso8601() + " " + owner_;
    if (!note.empty()) line += " " + note;
    std::string error;
    if (platform::AppendWholeLines(journal_, line + "\n", true, error)) return std::nullopt;
    return Failure{Format(msg::kLedgerNotWritten, journal_), error, ExitClass::RecordLost};
  }

  // The entries of runs that are gone get their final state; numbers the journal gives back are
  // listed in the counter.
  std::optional<Failure> Settle(std::string& text, Journal& journal, bool& rewrite) {
    for (auto& [number, entry] : journal.Numbers) {
      const bool writing = entry.State == NumberState::Writing;
      if ((!writing && entry.State != NumberState::Taken) || !OwnerGone(entry.Owner)) continue;
      const std::string note = "settled: the run " + entry.Owner +
                               (writing ? " ended while writing it" : " ended before writing it");
      if (std::optional<Failure> fault =
              Append(number, writing ? "spent" : "free", entry.UniqueId.value_or(""), note)) {
        return fault;
      }
      entry.State = writing ? NumberState::Spent : NumberState::Free;
      entry.Reason = note;
    }
    for (const auto& [number, entry] : journal.Numbers) {
      if (entry.State != NumberState::Free) continue;
      const std::string before = text;
      if (!GiveBackSerial(text, number)) {
        text = before;
        return Refusal({CounterFault::NotNumbers, 0});
      }
      if (text != before) rewrite = true;
    }
    return std::nullopt;
  }

  // The numbers a counter may not hand out: all but the free ones.
  static std::set<uint64_t> Held(const Journal& journal) {
    std::set<uint64_t> held;
    for (const auto& [number, entry] : journal.Numbers) {
      if (entry.State != NumberState::Free) held.insert(number);
    }
    return held;
  }

  std::optional<Failure> Refusal(const CounterVerdict& verdict) const {
    switch (verdict.Fault) {
      case CounterFault::None:
        return std::nullopt;
      case CounterFault::NotNumbers:
        return Failure{Format(msg::kCounterNotNumber, name_), "", ExitClass::Usage};
      case CounterFault::Twice:
        return Failure{Format(msg::kCounterTwice, name_, verdict.Number), "", ExitClass::Usage};
      case CounterFault::Spent:
        return Failure{Format(msg::kCounterSpent, name_, verdict.Number),
                       "the ledger is " + journal_, ExitClass::Usage};
      case CounterFault::Exhausted:
        return Failure{Format(msg::kCounterExhausted, name_), "", ExitClass::Usage};
    }
    return std::nullopt;
  }

  static std::optional<Failure> TooWide(uint64_t number, const TakeRequest& request) {
    return Failure{Format(msg::kBadParameter, std::to_string(number)),
                   "the counter's number does not fit the format " + request.Format,
                   ExitClass::Usage};
  }

  const std::string name_;
  const std::string counter_;
  const std::string journal_;
  const std::string owner_;
};

}  // namespace

const char* NumberStateName(NumberState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::unique_ptr<Ledger> OpenLedger(const std::string& counter, const std::string& slot) {
  if (pg::IsDatabaseUrl(counter)) return pg::OpenDatabaseLedger(counter, slot);
  return std::make_unique<FileLedger>(counter);
}

std::optional<Failure> LedgerFault(const std::string& counter) {
  if (pg::IsDatabaseUrl(counter)) return pg::DatabaseLedgerFault(counter);
  return CounterFileFault(CounterTarget(counter));
}

std::set<uint64_t> SpentNumbers(const std::string& ledgerFile) {
  Journal journal;
  (void)ReadJournal(ledgerFile, journal);
  std::set<uint64_t> held;
  for (const auto& [number, entry] : journal.Numbers) {
    if (entry.State != NumberState::Free) held.insert(number);
  }
  return held;
}

}  // namespace varnel::engine
