// The station's options: read, checked whole, expanded from a job file, saved as one.
#include "cli/station_options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cli/failure_report.h"
#include "cli/job_file.h"
#include "cli/presence.h"
#include "cli/program_options.h"
#include "cli/slot_names.h"
#include "cli/station.h"
#include "cli/station_input.h"
#include "cli/station_system.h"
#include "cli/station_view.h"
#include "cli/then_step.h"
#include "cli/varnel_loader_host.h"
#include "common/platform.h"
#include "common/terminal_text.h"
#include "common/version.h"
#include "engine/identify_device.h"
#include "engine/ledger.h"
#include "engine/ledger_pg.h"
#include "engine/loader.h"
#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/run.h"
#include "engine/run_record.h"
#include "engine/sha256.h"
#include "link/network_port.h"
#include "link/port_lock.h"
#include "link/port_table.h"

namespace varnel::cli {
namespace {

// The program options up to "-c"; false with the word that is wrong.
bool ReadStationOptions(const std::vector<std::string>& arguments, StationOptions& options,
                        std::string& bad) {
  options.Station = true;
  if (!ReadProgramOptions(arguments, 2, options, bad)) return false;
  options.Words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(options.FirstCommand),
                       arguments.end());
  options.Then = {options.ThenCommand, options.ThenTimeout};
  if (!options.Present.empty()) ReadPresenceLine(options.Present, options.Presence);
  if (options.Words.empty() || options.Words[0] != "-c") {
    bad = options.Words.empty() ? "--station" : options.Words[0];
    return false;
  }
  for (std::size_t w = 0; w < options.Words.size(); ++w) {
    if (options.Words[w] == "--pn") {
      bad = options.Words[w];  // each slot names its own port
      return false;
    }
    if (options.Words[w] == "--counter" && w + 1 < options.Words.size() &&
        engine::pg::IsDatabaseUrl(options.Words[w + 1])) {
      options.Ledger = options.Words[w + 1];
    }
  }
  if (engine::pg::IsDatabaseUrl(options.Report)) options.Ledger = options.Report;
  const char* table = std::getenv("VARNEL_PORTS");
  if (options.Slots.empty() && table != nullptr) options.Slots = SplitPortList(table);
  if (options.Slots.empty()) {
    bad = "--slot";
    return false;
  }
  return SplitSlotNames(options.Slots, options.Names, bad);
}

// A port named by two slots (the same device under two names counts), else empty.
std::string SharedPort(const std::vector<std::string>& slots) {
  std::set<std::string> devices;
  for (const std::string& slot : slots) {
    if (IsPortPattern(slot)) continue;
    if (!devices.insert(SameDeviceKey(slot)).second) return slot;
  }
  return "";
}

int Refuse(const std::string& word, const std::string& cause) {
  return ExitWith({engine::Format(engine::msg::kBadParameter, word), cause, ExitClass::Usage});
}

}  // namespace

int CheckStation(const std::vector<std::string>& arguments, const std::string& self,
                 StationOptions& options) {
  std::string bad;
  if (!ReadStationOptions(arguments, options, bad)) {
    return Refuse(bad,
                  "varnel-loader --station [--slot [NAME=]PORT]... [--boards N] [--settle SECONDS] "
                  "[--report FILE|URL] [--station-name NAME] [--then CMD] [--then-timeout S] "
                  "[--present LINE] [--save-job FILE] [--json] [--end-with-input] -c WORDS... "
                  "(without --pn; VARNEL_PORTS when no --slot), or --job FILE in place of the "
                  "slots, the report, the step and the words");
  }
  // Every slot's port through the setter of "--pn", before any slot starts: a port that no
  // line can be opened on is refused here, whichever slot names it.
  std::vector<std::string> words = {self};
  words.insert(words.end(), options.Words.begin(), options.Words.end());
  options.Plan = engine::Parse(words);
  for (std::size_t slot = 0; slot < options.Slots.size(); ++slot) {
    engine::Plan plan = options.Plan;
    if (!IsPortPattern(options.Slots[slot]) && !engine::SetPort(plan, options.Slots[slot])) {
      return Refuse(options.Slots[slot], "slot " + std::to_string(slot + 1) +
                                             " names no port number, device path or network port");
    }
  }
  const std::string shared = SharedPort(options.Slots);
  if (!shared.empty()) return Refuse(shared, "two slots name the same device");
  engine::Plan checked = options.Plan;  // each board's run checks its own copy again
  if (const std::optional<engine::Failure> failed = engine::Check(checked, self, nullptr)) {
    return ExitWith(*failed);
  }
  // A database's report is judged as its counter is: a password in the URL, no client.
  if (engine::pg::IsDatabaseUrl(options.Report)) {
    if (std::optional<engine::Failure> refused = engine::LedgerFault(options.Report)) {
      return ExitWith(*refused);
    }
  }
  const std::string problem = options.Report.empty() || engine::pg::IsDatabaseUrl(options.Report)
                                  ? ""
                                  : RecordFileProblem(options.Report);
  if (!problem.empty()) {
    return ExitWith({engine::Format(engine::msg::kReportNotWritable, options.Report), problem,
                     ExitClass::Usage});
  }
  return -1;
}

bool ExpandJob(std::vector<std::string>& arguments, JobFile& job, int& status) {
  for (std::size_t i = 2; i + 1 < arguments.size() && arguments[i] != "-c"; ++i) {
    if (arguments[i] != "--job") continue;
    JobProblem problem;
    if (!ReadJobFile(arguments[i + 1], job, problem)) {
      status = ExitWith({"The job file cannot be used.", problem.Message, problem.Class});
      return false;
    }
    if (std::find(arguments.begin(), arguments.end(), "-c") != arguments.end()) {
      status = Refuse("-c", "the job file has the words");
      return false;
    }
    // The job's options where --job stood, its words after the other options.
    const std::vector<std::string> expanded = JobArguments(job);
    const auto words = std::find(expanded.begin(), expanded.end(), "-c");
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                    arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i), expanded.begin(), words);
    arguments.insert(arguments.end(), words, expanded.end());
    return true;
  }
  return true;
}

int SaveJob(const StationOptions& options) {
  JobFile job;
  job.Name = platform::Utf8Of(platform::PathOf(options.SaveJob).stem());
  job.Words = options.Words;
  job.Report = options.Report;
  job.Then = options.Then.Command;
  job.ThenTimeout = options.ThenTimeoutText;
  job.Settle = options.SettleText;
  job.Present = options.Present;
  for (std::size_t i = 0; i < options.Slots.size(); ++i) {
    const std::string name = options.Names[i].empty() ? std::to_string(i + 1) : options.Names[i];
    job.Slots.emplace_back(name, options.Slots[i]);
  }
  for (const std::string& image : ImagesOfWords(job.Words)) {
    const std::optional<std::string> digest = Sha256OfFile(image);
    if (!digest) {
      return ExitWith(
          {engine::Format(engine::msg::kCannotOpenFile, image), "", ExitClass::FileProblem});
    }
    job.Images.emplace_back(image, *digest);
  }
  std::ofstream out(platform::PathOf(options.SaveJob), std::ios::binary | std::ios::trunc);
  out << JobFileText(job);
  out.close();
  if (!out) {
    return ExitWith({engine::Format(engine::msg::kCannotOpenFile, options.SaveJob), "",
                     ExitClass::FileProblem});
  }
  std::fprintf(stderr, "Job written to %s.\n", EscapeControls(options.SaveJob).c_str());
  return 0;
}

}  // namespace varnel::cli
