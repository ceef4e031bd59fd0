// The record of one run for production lines: which port, which device, which image, how long
// each phase took, the serial number stamped and how the run ended. varnel-loader writes it as one
// JSON object on one line (`--report FILE` appends it, `--json` prints it).
//
// LoaderState::Record is filled by the engine while it runs (after the steps whose facts it keeps,
// the "-s" command for the stamp); the front end adds the times, the phases and the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/exit_classes.h"
#include "engine/failure.h"

namespace varnel {

struct PhaseRecord {
  std::string Name;  // "connect", "erase", "download", "verify", "stamp", "upload", "finish"
  double Seconds = 0;
  uint64_t Bytes = 0;
};

struct ImageRecord {
  std::string File;
  uint64_t Size = 0;   // the image's data bytes, as read from the file
  std::string Sha256;  // of the file's bytes, lowercase hexadecimal; empty when unreadable
};

struct StampRecord {
  uint32_t Address = 0;
  uint64_t Value = 0;
  std::string Format;       // "u32le", "u32be", "ascii:W"
  std::string Bytes;        // the bytes written, hexadecimal
  std::string CounterFile;  // empty for "--val"
  bool Written = false;     // written and read back equal
  bool Sent = false;        // the WRITE MEMORY of the stamp was sent: the device may hold it
  bool Taken = false;       // "--counter": the ledger gave the board its number
  bool Reused = false;      // the board's own number from an earlier run
  std::optional<uint64_t> Replaces;  // "--new-number": the board's old number, void once sent
  std::string Board;                 // the unique ID the number was given to
  // What became of the number: "spent" (it may be on the device), "given-back" (to the counter),
  // "taken" (held by the run: it could not be given back), "kept" (the board's own number, not
  // written again), "none" (no board was known: no number was taken), "unused" (a "--val" never
  // sent).
  std::string State;
  // A database ledger's number whose final state (State) is still to be written, in the same
  // transaction as the run's record (RunRecord::NumberWithRecord).
  bool Pending = false;
};

// The step run after a good flash (--then): how it ended and the end of what it printed.
struct ThenRecord {
  std::string Command;
  std::optional<int> ExitStatus;  // none when it was ended or could not start
  bool TimedOut = false;
  double Seconds = 0;
  uint64_t OutputBytes = 0;
  std::vector<std::string> LastLines;
  std::string Error;  // why it could not start
};

struct RunRecord {
  // Set by the front end when a record is wanted: only then does "-i" read the unique ID and
  // "-d" hash its file, so a run without a record sends and reads nothing more than before.
  bool Wanted = false;

  std::string StartTime;           // UTC, ISO 8601 ("2026-12-15T16:20:00.123Z")
  std::vector<std::string> Words;  // the command words, without the program
  std::string PortPath;            // the device path or the port table's path of the number
  int PortNumber = 0;              // 0 when a path was given
  std::string UsbId;               // "vvvv:pppp" where the system tells
  std::string UsbSerial;
  std::optional<uint32_t> ProductId;
  std::optional<std::string> UniqueId;  // hexadecimal, as READ MEMORY gives the bytes
  std::string UniqueIdNote;             // why there is none
  std::optional<uint8_t> BootloaderVersion;
  std::optional<int32_t> AckVariant;
  std::string Map;  // the name given to "-i"
  std::optional<ImageRecord> Image;
  std::vector<PhaseRecord> Phases;
  std::optional<StampRecord> Stamp;
  // The protection changes the run made, in order: "read-protect", "read-unprotect",
  // "write-protect 1,2" (the sectors), "write-unprotect".
  std::vector<std::string> Protection;
  // "-F": the RAM flasher that did the flash work ("varnel-flasher 1.0") and how its writes
  // were verified; empty without it (and then absent from the record).
  std::string Flasher;
  std::string Verification;
  // Set by the front end: "--tag KEY=VALUE" in the order given, the host's name, the end.
  std::vector<std::pair<std::string, std::string>> Tags;
  // The job file a station ran from (--job): its name and the SHA-256 of its bytes.
  std::string JobName;
  std::string JobSha256;
  std::optional<ThenRecord> Then;
  std::string HostName;
  // Set by a front end that writes the record into the database of a postgresql:// counter: the
  // number's final state is then written with the record, not at the end of the run.
  bool NumberWithRecord = false;
  std::string EndTime;
  // How the run ended: its class, and the message and cause of a failure (Failure::None() after
  // a success).
  Failure Result = Failure::None();
  double Seconds = 0;  // the whole run
};

// The layout of the record; raised when a field changes meaning or goes away.
inline constexpr int kRunRecordSchema = 1;

// The record as one line of JSON (no line break at the end). `version` is the program's version.
std::string RunRecordJson(const RunRecord& record, const std::string& version);

// Appends `line` and a line break to `path` with one write under O_APPEND (FILE_APPEND_DATA on
// Windows), under the file's lock, so that lines from processes sharing the file never mix; a
// last line an earlier write left cut short is cut away first. False with `error` set (the
// system's reason) when it cannot.
bool AppendRecordLine(const std::string& path, const std::string& line, std::string& error);
// Why a record cannot be appended to `path`, empty when it can: the name must not be empty, and
// name an existing regular file (not a FIFO, a device or a folder) or a new file in a folder
// where files can be made; the file opens for appending (it is created when missing).
std::string RecordFileProblem(const std::string& path);

// The time now as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcNowIso8601();

}  // namespace varnel
