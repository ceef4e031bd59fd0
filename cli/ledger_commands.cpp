// The numbers and records of a database ledger, listed, summed up and tended.
#include "cli/ledger_commands.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/failure_report.h"
#include "cli/run_summary.h"
#include "common/terminal_text.h"
#include "engine/exit_classes.h"
#include "engine/ledger_pg.h"

namespace varnel::cli {
namespace {

using nlohmann::json;
namespace pg = engine::pg;

struct Words {
  pg::Filter Filter;
  bool Json = false;
  bool Create = false;
  bool Resolve = false;
  std::string First;
  std::string Lease;
  std::string Void;
  std::string Reason;
  std::string Bad;  // the first word that is wrong
};

bool Digits(const std::string& text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

Words ReadWords(const std::vector<std::string>& arguments, bool numbers) {
  Words words;
  for (std::size_t i = 3; i < arguments.size() && words.Bad.empty(); ++i) {
    const std::string& word = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    const std::string value = hasValue ? arguments[i + 1] : "";
    if (word == "--json") {
      words.Json = true;
      continue;
    }
    if (numbers && word == "--create") {
      words.Create = true;
      continue;
    }
    if (numbers && word == "--resolve") {
      words.Resolve = true;
      continue;
    }
    if (!hasValue) {
      words.Bad = word;
      break;
    }
    ++i;
    if (word == "--tag" && value.find('=') != std::string::npos && value.find('=') > 0) {
      words.Filter.Tags.emplace_back(value.substr(0, value.find('=')),
                                     value.substr(value.find('=') + 1));
    } else if (word == "--since" && !value.empty()) {
      words.Filter.Since = value;
    } else if (word == "--until" && !value.empty()) {
      words.Filter.Until = value;
    } else if (numbers && word == "--first" && Digits(value, 18)) {
      words.First = value;
    } else if (numbers && word == "--lease" && Digits(value, 5) && std::stoul(value) > 0) {
      words.Lease = value;
    } else if (numbers && word == "--void" && Digits(value, 19)) {
      words.Void = value;
    } else if (numbers && word == "--reason" && !value.empty()) {
      words.Reason = value;
    } else {
      words.Bad = word == "--tag" || word == "--since" || word == "--until" || word == "--first" ||
                          word == "--lease" || word == "--void" || word == "--reason"
                      ? value
                      : word;
    }
  }
  return words;
}

int Error(const std::string& message, const std::string& cause, ExitClass exitClass) {
  return ExitWith(Failure{message, cause, exitClass});
}

int Refused(const std::string& word, const char* usage) {
  return Error("Bad parameter [" + word + "].", usage, ExitClass::Usage);
}

// The URL read and the ledger opened; nullptr after the error was printed (`status` set).
std::unique_ptr<pg::Ledger> OpenLedger(const std::string& url, int& status) {
  pg::Address address;
  if (std::optional<engine::Failure> bad = pg::ReadAddress(url, address)) {
    status = Error(bad->Message, bad->Cause, bad->Class);
    return nullptr;
  }
  engine::Failure failure;
  std::unique_ptr<pg::Ledger> ledger = pg::Ledger::Open(address, failure);
  if (!ledger) status = Error(failure.Message, failure.Cause, failure.Class);
  return ledger;
}

// A server's refusal of a filter's time is the user's mistake, not the database's.
int ServerError(const std::string& url, const std::string& error) {
  return Error("The ledger " + url + " cannot be used.", error, ExitClass::FileProblem);
}

constexpr const char* kNumbersUsage =
    "varnel-loader --numbers URL [--json] [--tag KEY=VALUE]... [--since TIME] [--until TIME] | "
    "--create --first N [--lease SECONDS] | --resolve | --void N --reason TEXT";

}  // namespace

int NumbersCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return Refused("--numbers", kNumbersUsage);
  const std::string& url = arguments[2];
  const Words words = ReadWords(arguments, true);
  if (!words.Bad.empty()) return Refused(words.Bad, kNumbersUsage);
  const int actions = int{words.Create} + int{words.Resolve} + int{!words.Void.empty()};
  if (actions > 1 || (words.Create != !words.First.empty()) ||
      (!words.Void.empty() != !words.Reason.empty()) || (!words.Lease.empty() && !words.Create)) {
    return Refused("--numbers", kNumbersUsage);
  }
  int status = 0;
  std::unique_ptr<pg::Ledger> ledger = OpenLedger(url, status);
  if (!ledger) return status;
  const std::string counter = ledger->Where().Counter;
  std::string error;
  if (words.Create) {
    const unsigned lease = words.Lease.empty() ? pg::kDefaultLeaseSeconds
                                               : static_cast<unsigned>(std::stoul(words.Lease));
    if (!ledger->Create(std::stoull(words.First), lease, error)) {
      return Error("The counter " + counter + " cannot be created.", error, ExitClass::Usage);
    }
    std::printf("Counter %s created: first number %s, lease %u s.\n", counter.c_str(),
                words.First.c_str(), lease);
    return 0;
  }
  if (words.Resolve) {
    long freed = 0, spent = 0;
    if (!ledger->Resolve(freed, spent, error)) return ServerError(url, error);
    std::printf("Counter %s: %ld taken numbers free again, %ld written numbers spent.\n",
                counter.c_str(), freed, spent);
    return 0;
  }
  if (!words.Void.empty()) {
    if (!ledger->Void(std::stoull(words.Void), words.Reason, error)) {
      return Error("The number " + words.Void + " cannot be made void.", error, ExitClass::Usage);
    }
    std::printf("Number %s of counter %s is void.\n", words.Void.c_str(), counter.c_str());
    return 0;
  }
  std::vector<pg::NumberRow> rows;
  if (!ledger->Numbers(words.Filter, rows, error)) return ServerError(url, error);
  std::map<std::string, long> states;
  for (const char* state : {"taken", "writing", "spent", "void", "free"}) states[state] = 0;
  for (const pg::NumberRow& row : rows) ++states[row.State];
  if (words.Json) {
    json out = {{"counter", counter}, {"numbers", json::array()}};
    for (const pg::NumberRow& row : rows) {
      const auto orNull = [](const std::string& text) {
        return text.empty() ? json(nullptr) : json(text);
      };
      out["numbers"].push_back({{"number", row.Number},
                                {"state", row.State},
                                {"board", orNull(row.Board)},
                                {"station", orNull(row.Station)},
                                {"slot", orNull(row.Slot)},
                                {"changed", row.Changed},
                                {"reason", orNull(row.Reason)},
                                {"tags", json::parse(row.TagsJson, nullptr, false)}});
    }
    json totals = {{"issued", rows.size()}};
    for (const auto& [state, count] : states) totals[state] = count;
    out["totals"] = totals;
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  for (const pg::NumberRow& row : rows) {
    std::string line = std::to_string(row.Number) + "  " + row.State;
    if (!row.Board.empty()) line += "  board " + row.Board;
    if (!row.Station.empty()) line += "  " + row.Station;
    if (!row.Slot.empty()) line += " " + row.Slot;
    line += "  " + row.Changed;
    if (!row.Reason.empty()) line += "  (" + row.Reason + ")";
    std::printf("%s\n", EscapeControls(line).c_str());
  }
  std::printf("Counter %s: issued %zu, spent %ld, void %ld, free %ld, taken %ld, writing %ld\n",
              EscapeControls(counter).c_str(), rows.size(), states["spent"], states["void"],
              states["free"], states["taken"], states["writing"]);
  return 0;
}

int DatabaseSummary(const std::vector<std::string>& arguments) {
  const std::string& url = arguments[2];
  const Words words = ReadWords(arguments, false);
  if (!words.Bad.empty()) {
    return Refused(words.Bad,
                   "varnel-loader --summary URL [--json] [--tag KEY=VALUE]... [--since TIME] "
                   "[--until TIME]");
  }
  int status = 0;
  std::unique_ptr<pg::Ledger> ledger = OpenLedger(url, status);
  if (!ledger) return status;
  std::vector<std::string> lines;
  std::string error;
  if (!ledger->Records(words.Filter, lines, error)) return ServerError(url, error);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::istringstream in(text);
  const RecordSummary summary = SummarizeRecords(in);
  std::fputs((words.Json ? SummaryJson(summary) : SummaryText(summary)).c_str(), stdout);
  return 0;
}

}  // namespace varnel::cli
