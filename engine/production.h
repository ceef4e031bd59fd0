// The production side of a run: the serial number of "-s", taken from a counter's ledger shared
// by parallel runs (engine/ledger.h), and the facts of the run record gathered while the commands
// run.
//
// RunLoader calls BeginRun once the plan has passed its check (the ledger is settled and read
// whole before the device is touched), the Record functions after the steps whose facts the
// record keeps, NumberForBoard after "-i" has read the board's unique ID (the board's number is
// taken, or found: a board keeps its number), and FinishRun at the end (a failed run gives a
// number it took back unless it was spent: the stamp's WRITE MEMORY was sent).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/run.h"

namespace varnel::engine {

Outcome BeginRun(Run& run);
Outcome NumberForBoard(Run& run);
void FinishRun(Run& run, Outcome outcome);
void RecordPort(Run& run);
void RecordDevice(Run& run, const IdentifyStep& step);
void RecordImage(Run& run, const DownloadStep& step);
void RecordProtection(Run& run, const ProtectStep& step);

// The bytes `value` is written as in `format` ("u32le", "u32be", "ascii:W": W decimal digits,
// zero-filled, 1 <= W <= 20); nothing when the format is unknown or the value does not fit.
std::optional<std::vector<uint8_t>> EncodeStamp(const std::string& format, uint64_t value);

// The counter file's text: the next new number on the first line, then the numbers given back
// by failed runs, one a line. TakeSerial takes the smallest number given back, else the next new
// one; GiveBackSerial adds a number to those given back (false when the text is not a list of
// decimal numbers). TakeSerial refuses, leaving the text as it was, a counter that would hand a
// number out twice: a number given back twice, or one given back that is still to come, or one
// that `spent` (the ledger's numbers) holds; and a counter with no number left.
enum class CounterFault { None, NotNumbers, Twice, Spent, Exhausted };
struct CounterVerdict {
  CounterFault Fault = CounterFault::None;
  uint64_t Number = 0;  // the number listed twice or spent
};
// The counter's numbers as listed; false when a word is not a decimal number or there is none.
bool ReadCounter(const std::string& text, uint64_t& next, std::vector<uint64_t>& given);
CounterVerdict TakeSerial(std::string& text, uint64_t& taken, const std::set<uint64_t>& spent = {});
bool GiveBackSerial(std::string& text, uint64_t number);

// The ledger beside a counter file ("FILE.ledger"), and the numbers it holds: every number it
// names whose last entry does not give it back (none when it does not exist).
std::string LedgerPath(const std::string& counterFile);
std::set<uint64_t> SpentNumbers(const std::string& ledgerFile);
// Why a counter file cannot be used, looked at without opening it: missing, not a regular file
// (a FIFO, a device, a folder), larger than platform::kLargestLockedFile, or its ledger is not a
// regular file.
std::optional<Failure> CounterFileFault(const std::string& counterFile);

// Checks where a stamp of `length` bytes at `address` would go, given the plan's steps around the
// stamp at step `stampStep` (as the check resolved them) and the device map `map`:
// inside the flash, in pages an "-e" of the run erased or a "-d" wrote before it, not over bytes a
// download writes, and not in a page a later step erases or over bytes a later download writes.
// Empty when it may be written there, else why not (one line for the "Cause:").
std::string StampPlaceProblem(const Plan& plan, std::size_t stampStep, const DeviceMap& map,
                              uint32_t address, uint32_t length);

}  // namespace varnel::engine
