// The station's view: one line per slot and a line of totals. On a terminal the lines are drawn
// again in place; otherwise each change of a slot's state is one plain line; with --json each
// change (and, at most ten times a second, a new percentage) is one JSON object on a line of its
// own, for a line's own dashboard and the station window. Slots report from their own threads:
// every call is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::cli {

enum class SlotState { Waiting, Flashing, Ok, Failed, PortProblem, LedgerUnreachable };

struct SlotLine {
  std::string Port;  // the port the slot uses now (a pattern until it has found one)
  SlotState State = SlotState::Waiting;
  std::string Status;   // the engine's status text while flashing ("Loading...")
  std::string Percent;  // "42%"
  std::optional<uint64_t> Serial;
  double Seconds = 0;  // the board's run
  std::string Result;  // the record's class name of a failure ("write-verify")
  std::string Cause;   // the failure's message and cause, or why the port cannot be opened
};

inline SlotLine LineOf(std::string port, SlotState state) {
  SlotLine line;
  line.Port = std::move(port);
  line.State = state;
  return line;
}

struct StationTotals {
  int Boards = 0;
  int Ok = 0;
  int Failed = 0;
  double Hours = 0;  // since the station started
};

enum class ViewKind { Live, Plain, Json };

// What a slot's line says ("ok #1003 in 12.4 s, remove the board") and the totals line.
std::string SlotText(const SlotLine& line);
std::string TotalsText(const StationTotals& totals);
// What the state of `line` says, without its port ("ok #1003 in 12.4 s, remove the board"),
// control characters escaped and line breaks made spaces.
std::string StateText(const SlotLine& line);
// A slot's row: its number (right-aligned to `numberWidth`), its label (the slot's name, else
// its port) and its state. With `columns` above 0 the row is at most that wide, counted in
// characters: the label loses its middle to "..." first, then the state its end, and the
// state's first word always shows.
std::string SlotRow(std::size_t slot, std::size_t numberWidth, const std::string& label,
                    const SlotLine& line, std::size_t columns);
// `text` at most `width` characters wide, its middle replaced by "..." when it is wider.
std::string MiddleEllipsis(const std::string& text, std::size_t width);
// One change as the JSON object --json prints (no line break); `name` when the slot has one.
std::string SlotJson(std::size_t slot, const SlotLine& line, const StationTotals& totals,
                     const std::string& name = "");

class StationView {
 public:
  // `names` (when given) are the slots' names, in the slots' order; empty for a slot without one.
  StationView(std::FILE* out, ViewKind kind, std::vector<std::string> ports,
              std::vector<std::string> names = {});
  // Where the live view learns the terminal's width before each drawing (0: no limit); the
  // terminal of `out` unless a test gives its own.
  void SetColumns(std::function<std::size_t()> columns);

  void Waiting(std::size_t slot, const std::string& port);
  void Flashing(std::size_t slot, const std::string& port);
  void Status(std::size_t slot, const std::string& status);
  void Percent(std::size_t slot, const std::string& percent);
  // The end of a board: counted in the totals.
  void Finished(std::size_t slot, const SlotLine& result);
  void PortProblem(std::size_t slot, const std::string& cause);
  // The database ledger cannot be reached: the board waits, the slot tries again.
  void LedgerUnreachable(std::size_t slot, const std::string& cause);
  // The job the station runs (--job), told once before the slots start.
  void Job(const std::string& name, const std::string& sha256);
  // The operator paused the station (no new board starts) or let it go on.
  void Paused(bool paused);
  // The totals as a last line (a last object with --json).
  void PrintTotals();
  StationTotals Totals() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Shows the slot's new line; `changed` tells a change of state from a new percentage.
  void Show(std::size_t slot, bool changed);
  void Redraw();
  StationTotals TotalsLocked() const;
  std::string Label(std::size_t slot) const;
  std::string Row(std::size_t slot, std::size_t columns) const;

  std::FILE* out_;
  ViewKind kind_;
  mutable std::mutex mutex_;
  std::vector<SlotLine> lines_;
  std::vector<std::string> names_;
  std::function<std::size_t()> columns_;
  bool paused_ = false;
  StationTotals totals_;
  Clock::time_point started_;
  Clock::time_point drawn_;
  std::size_t linesDrawn_ = 0;
};

}  // namespace varnel::cli
