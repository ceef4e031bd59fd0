// The station's options: read from the command line (or a job file) and checked whole before
// any slot starts.
#pragma once

#include <string>
#include <vector>

#include "cli/job_file.h"
#include "cli/presence.h"
#include "cli/program_options.h"
#include "cli/then_step.h"
#include "engine/plan.h"

namespace varnel::cli {

struct StationOptions : ProgramOptions {
  std::vector<std::string> Words;  // from "-c" on, without "--pn"
  std::string Ledger;              // the postgresql:// URL of the counter or the report, if any
  engine::Plan Plan;               // the words parsed once; each board's port is set into it
  std::vector<std::string> Names;  // of --slot NAME=PORT, one a slot
  ThenOptions Then;
  PresenceLine Presence = PresenceLine::None;  // of --present LINE
  JobFile Job;                                 // of --job FILE (its name empty without one)
};

// What must hold before a slot starts: the options, distinct devices, words that pass the
// engine's check, a report file that can be written. The exit status, or -1 when all hold.
int CheckStation(const std::vector<std::string>& arguments, const std::string& self,
                 StationOptions& options);

// --job FILE among the station's options: the job read and checked whole, its options put where
// it stood and its words at the end. False with the exit status when it is refused.
bool ExpandJob(std::vector<std::string>& arguments, JobFile& job, int& status);

// --save-job FILE: the job of a command line that passed its checks, written whole.
int SaveJob(const StationOptions& options);

}  // namespace varnel::cli
