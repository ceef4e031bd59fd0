// The station's view on a terminal, in plain lines or as JSON objects.
#include "cli/station_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/terminal_columns.h"
#include "common/terminal_text.h"
#include "engine/format.h"

namespace varnel::cli {
namespace {

std::string Fixed(double value) {
  return engine::Format("{:.1f}", value);
}

const char* StateName(SlotState state) {
  switch (state) {
    case SlotState::Waiting:
      return "waiting";
    case SlotState::Flashing:
      return "flashing";
    case SlotState::Ok:
      return "ok";
    case SlotState::Failed:
      return "failed";
    case SlotState::PortProblem:
      return "port-problem";
    case SlotState::LedgerUnreachable:
      return "ledger-unreachable";
  }
  return "waiting";
}

// Boards per hour say something once the station has run a minute: two boards in its first five
// seconds are not 1440 an hour.
constexpr double kRateAfterHours = 1.0 / 60;

// A percentage moves the live lines at most ten times a second.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Plain ASCII: an 8-bit console shows a UTF-8 ellipsis as wrong characters.
constexpr const char* kEllipsis = "...";
constexpr std::size_t kEllipsisWidth = 3;
// A label shortened for a long state keeps at least this many characters.
constexpr std::size_t kShortestLabel = 12;

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !Continues(c); }));
}

// The byte where the character `count` of `text` starts (its size past the last one).
std::size_t ByteOf(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Continues(text[i])) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

// The first `width` characters of `text`, the last of them an ellipsis when it is wider.
std::string CutEnd(const std::string& text, std::size_t width) {
  if (Width(text) <= width) return text;
  if (width <= kEllipsisWidth) return std::string(kEllipsis, width);
  return text.substr(0, ByteOf(text, width - kEllipsisWidth)) + kEllipsis;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

std::string StateText(const SlotLine& line) {
  std::string text;
  switch (line.State) {
    case SlotState::Waiting:
      text = "waiting";
      break;
    case SlotState::Flashing:
      text = "flashing";
      if (!line.Status.empty()) text += " (" + line.Status + ")";
      if (!line.Percent.empty()) text += " " + line.Percent;
      break;
    case SlotState::Ok:
      text = "ok";
      if (line.Serial) text += " #" + std::to_string(*line.Serial);
      text += " in " + Fixed(line.Seconds) + " s, remove the board";
      if (!line.Cause.empty()) text += " (" + line.Cause + ")";
      break;
    case SlotState::Failed:
      text = "FAILED: " + line.Result + ": " + line.Cause + ", remove the board";
      break;
    case SlotState::PortProblem:
      text = "cannot open the port: " + line.Cause + "; trying again";
      break;
    case SlotState::LedgerUnreachable:
      text = "ledger unreachable: " + line.Cause + "; trying again";
      break;
  }
  return OneLine(EscapeControls(text));
}

std::string SlotText(const SlotLine& line) {
  return OneLine(EscapeControls(line.Port)) + "  " + StateText(line);
}

std::string MiddleEllipsis(const std::string& text, std::size_t width) {
  const std::size_t have = Width(text);
  if (have <= width) return text;
  if (width <= kEllipsisWidth) return std::string(kEllipsis, width);
  // The end of a by-id name tells two adapters apart more often than its start: it keeps the
  // larger half.
  const std::size_t head = (width - kEllipsisWidth) / 2;
  const std::size_t tail = width - kEllipsisWidth - head;
  return text.substr(0, ByteOf(text, head)) + kEllipsis + text.substr(ByteOf(text, have - tail));
}

std::string SlotRow(std::size_t slot, std::size_t numberWidth, const std::string& label,
                    const SlotLine& line, std::size_t columns) {
  std::string number = std::to_string(slot + 1);
  if (number.size() < numberWidth) number.insert(0, numberWidth - number.size(), ' ');
  std::string name = OneLine(EscapeControls(label));
  std::string state = StateText(line);
  const std::string prefix = number + "  ";
  if (columns == 0 || Width(prefix) + Width(name) + 2 + Width(state) <= columns) {
    return prefix + name + "  " + state;
  }
  const std::size_t room = columns > Width(prefix) ? columns - Width(prefix) : 0;
  const std::size_t space = state.find(' ');
  // The state's first word, and the ellipsis after it when the state is cut there.
  std::size_t stateWord = Width(space == std::string::npos ? state : state.substr(0, space));
  if (stateWord < Width(state)) stateWord += kEllipsisWidth;
  // The label gives way to the state down to a third of the row (kShortestLabel at the least),
  // then the state gives way down to its first word, then the label goes on shrinking.
  const std::size_t besideState = room > Width(state) + 2 ? room - Width(state) - 2 : 0;
  std::size_t labelWidth = std::min(Width(name), std::max({kShortestLabel, room / 3, besideState}));
  if (labelWidth + 2 + stateWord > room)
    labelWidth = room > stateWord + 2 ? room - stateWord - 2 : 0;
  name = MiddleEllipsis(name, labelWidth);
  if (name.empty()) return CutEnd(prefix + state, columns);
  const std::size_t stateRoom = room - Width(name) - 2;
  return prefix + name + "  " + CutEnd(state, stateRoom);
}

std::string TotalsText(const StationTotals& totals) {
  std::string text = "boards " + std::to_string(totals.Boards) + ", ok " +
                     std::to_string(totals.Ok) + ", failed " + std::to_string(totals.Failed);
  if (totals.Boards > 0) {
    text += ", yield " + Fixed(100.0 * totals.Ok / totals.Boards) + " %";
  }
  if (totals.Hours >= kRateAfterHours && totals.Boards > 0) {
    text += ", " + Fixed(totals.Boards / totals.Hours) + " boards per hour";
  }
  return text;
}

std::string SlotJson(std::size_t slot, const SlotLine& line, const StationTotals& totals,
                     const std::string& name) {
  nlohmann::ordered_json object;
  object["slot"] = slot + 1;
  if (!name.empty()) object["name"] = name;
  object["port"] = line.Port;
  object["state"] = StateName(line.State);
  if (line.State == SlotState::Flashing) {
    object["status"] = line.Status;
    if (!line.Percent.empty()) object["percent"] = line.Percent;
  }
  if (line.Serial) object["serial"] = *line.Serial;
  if (line.State == SlotState::Ok || line.State == SlotState::Failed) {
    object["seconds"] = line.Seconds;
  }
  if (!line.Result.empty()) object["result"] = line.Result;
  if (!line.Cause.empty()) object["cause"] = line.Cause;
  object["boards"] = totals.Boards;
  object["ok"] = totals.Ok;
  object["failed"] = totals.Failed;
  if (totals.Hours >= kRateAfterHours) {
    object["boards_per_hour"] = totals.Boards / totals.Hours;
  } else {
    object["boards_per_hour"] = nullptr;
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StationView::StationView(std::FILE* out, ViewKind kind, std::vector<std::string> ports,
                         std::vector<std::string> names)
    : out_(out),
      kind_(kind),
      names_(std::move(names)),
      columns_([out] { return TerminalColumns(out); }),
      started_(Clock::now()),
      drawn_(started_) {
  for (std::string& port : ports) lines_.push_back(LineOf(std::move(port), SlotState::Waiting));
  names_.resize(lines_.size());
}

void StationView::SetColumns(std::function<std::size_t()> columns) {
  std::lock_guard<std::mutex> lock(mutex_);
  columns_ = std::move(columns);
}

std::string StationView::Label(std::size_t slot) const {
  return names_[slot].empty() ? lines_[slot].Port : names_[slot];
}

std::string StationView::Row(std::size_t slot, std::size_t columns) const {
  return SlotRow(slot, std::to_string(lines_.size()).size(), Label(slot), lines_[slot], columns);
}

void StationView::Job(const std::string& name, const std::string& sha256) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind_ == ViewKind::Json) {
    nlohmann::ordered_json object;
    object["job"] = {{"name", name}, {"sha256", sha256}};
    std::fprintf(out_, "%s\n",
                 object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::fprintf(out_, "job %s (SHA-256 %s)\n", OneLine(EscapeControls(name)).c_str(),
                 sha256.c_str());
  }
  std::fflush(out_);
}

void StationView::Paused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_ == paused) return;
  paused_ = paused;
  switch (kind_) {
    case ViewKind::Live:
      Redraw();
      return;
    case ViewKind::Plain:
      std::fprintf(out_, "%s\n", paused ? "paused: no new board starts" : "going on");
      break;
    case ViewKind::Json:
      std::fprintf(out_, "{\"paused\":%s}\n", paused ? "true" : "false");
      break;
  }
  std::fflush(out_);
}

void StationView::Waiting(std::size_t slot, const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  // A failed board stays FAILED, a good one stays ok, until the slot waits for the next one.
  line = LineOf(port, SlotState::Waiting);
  Show(slot, true);
}

void StationView::Flashing(std::size_t slot, const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A fresh line drops the serial number, result and cause of the board before.
  lines_[slot] = LineOf(port, SlotState::Flashing);
  Show(slot, true);
}

void StationView::Status(std::size_t slot, const std::string& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  if (line.Status == status) return;
  line.Status = status;
  // The old percentage belonged to the previous status; kept, a new step could start out showing
  // "100%".
  line.Percent.clear();
  Show(slot, true);
}

void StationView::Percent(std::size_t slot, const std::string& percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  if (line.Percent == percent) return;
  line.Percent = percent;
  // The value is stored even when Show holds it back, so the slot's next output carries the latest
  // one.
  Show(slot, false);
}

// Call it once per board, with Port filled in, because `result` replaces the whole line. Any state
// but Ok counts as failed, so Boards stays the sum of Ok and Failed. Counting comes before Show so
// that the output includes this board.
void StationView::Finished(std::size_t slot, const SlotLine& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_[slot] = result;
  ++totals_.Boards;
  if (result.State == SlotState::Ok) {
    ++totals_.Ok;
  } else {
    ++totals_.Failed;
  }
  Show(slot, true);
}

void StationView::PortProblem(std::size_t slot, const std::string& cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  // Repeated attempts that fail for the same cause give one line, not one per attempt.
  if (line.State == SlotState::PortProblem && line.Cause == cause) return;
  line = LineOf(line.Port, SlotState::PortProblem);
  line.Cause = cause;
  Show(slot, true);
}

void StationView::LedgerUnreachable(std::size_t slot, const std::string& cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  if (line.State == SlotState::LedgerUnreachable && line.Cause == cause) return;
  line = LineOf(line.Port, SlotState::LedgerUnreachable);
  line.Cause = cause;
  Show(slot, true);
}

// The caller holds mutex_. Code already under the lock must use this and not Totals(), which would
// lock the non-recursive mutex again. Hours is set in the copy only: 1800 s give 0.5.
StationTotals StationView::TotalsLocked() const {
  StationTotals totals = totals_;
  totals.Hours = std::chrono::duration<double>(Clock::now() - started_).count() / 3600.0;
  return totals;
}

StationTotals StationView::Totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return TotalsLocked();
}

void StationView::Show(std::size_t slot, bool changed) {
  switch (kind_) {
    case ViewKind::Live:
      if (changed || Clock::now() - drawn_ >= kRedrawEvery) Redraw();
      return;
    case ViewKind::Plain:
      // A log's line: the word "slot" before the number, for a search through it.
      if (changed) {
        std::fprintf(out_, "slot %zu  %s  %s\n", slot + 1,
                     OneLine(EscapeControls(Label(slot))).c_str(), StateText(lines_[slot]).c_str());
      }
      break;
    case ViewKind::Json:
      // A dashboard's progress bar: the percentage too, at most ten times a second.
      if (!changed && Clock::now() - drawn_ < kRedrawEvery) return;
      std::fprintf(out_, "%s\n",
                   SlotJson(slot, lines_[slot], TotalsLocked(), names_[slot]).c_str());
      drawn_ = Clock::now();
      break;
  }
  std::fflush(out_);
}

void StationView::Redraw() {
  // Back to the first line drawn, then every line again, each cleared before it is written.
  // A row as wide as the terminal would leave the cursor waiting at its edge: one column less.
  const std::size_t width = columns_ ? columns_() : 0;
  const std::size_t columns = width > 1 ? width - 1 : width;
  if (linesDrawn_ > 0) std::fprintf(out_, "\033[%zuA", linesDrawn_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::fprintf(out_, "\r\033[K%s\n", Row(i, columns).c_str());
  }
  std::string totals = TotalsText(TotalsLocked());
  if (paused_) totals = "PAUSED, " + totals;
  if (columns > 0) totals = CutEnd(totals, columns);
  std::fprintf(out_, "\r\033[K%s\n", totals.c_str());
  linesDrawn_ = lines_.size() + 1;
  drawn_ = Clock::now();
  std::fflush(out_);
}

void StationView::PrintTotals() {
  std::lock_guard<std::mutex> lock(mutex_);
  const StationTotals totals = TotalsLocked();
  if (kind_ == ViewKind::Live) {
    Redraw();
    return;
  }
  if (kind_ == ViewKind::Json) {
    nlohmann::ordered_json object;
    object["totals"] = {{"boards", totals.Boards},
                        {"ok", totals.Ok},
                        {"failed", totals.Failed},
                        {"boards_per_hour", totals.Hours >= kRateAfterHours
                                                ? nlohmann::json(totals.Boards / totals.Hours)
                                                : nlohmann::json(nullptr)}};
    std::fprintf(out_, "%s\n", object.dump().c_str());
  } else {
    std::fprintf(out_, "%s\n", TotalsText(totals).c_str());
  }
  std::fflush(out_);
}

}  // namespace varnel::cli
