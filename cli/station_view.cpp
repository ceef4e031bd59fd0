// The station's view on a terminal, in plain lines or as JSON objects.
#include "cli/station_view.h"

#include <nlohmann/json.hpp>
#include <utility>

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

// A percentage moves the live lines at most ten times a second.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string SlotText(const SlotLine& line) {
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
  return EscapeControls(line.Port + "  " + text);
}

std::string TotalsText(const StationTotals& totals) {
  std::string text = "boards " + std::to_string(totals.Boards) + ", ok " +
                     std::to_string(totals.Ok) + ", failed " + std::to_string(totals.Failed);
  if (totals.Boards > 0) {
    text += ", yield " + Fixed(100.0 * totals.Ok / totals.Boards) + " %";
  }
  if (totals.Hours > 0 && totals.Boards > 0) {
    text += ", " + Fixed(totals.Boards / totals.Hours) + " boards per hour";
  }
  return text;
}

std::string SlotJson(std::size_t slot, const SlotLine& line, const StationTotals& totals) {
  nlohmann::ordered_json object;
  object["slot"] = slot + 1;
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
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StationView::StationView(std::FILE* out, ViewKind kind, std::vector<std::string> ports)
    : out_(out), kind_(kind), started_(Clock::now()), drawn_(started_) {
  for (std::string& port : ports) lines_.push_back(LineOf(std::move(port), SlotState::Waiting));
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
  lines_[slot] = LineOf(port, SlotState::Flashing);
  Show(slot, true);
}

void StationView::Status(std::size_t slot, const std::string& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  if (line.Status == status) return;
  line.Status = status;
  line.Percent.clear();
  Show(slot, true);
}

void StationView::Percent(std::size_t slot, const std::string& percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  SlotLine& line = lines_[slot];
  if (line.Percent == percent) return;
  line.Percent = percent;
  Show(slot, false);
}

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
      if (changed) std::fprintf(out_, "slot %zu  %s\n", slot + 1, SlotText(lines_[slot]).c_str());
      break;
    case ViewKind::Json:
      // A dashboard's progress bar: the percentage too, at most ten times a second.
      if (!changed && Clock::now() - drawn_ < kRedrawEvery) return;
      std::fprintf(out_, "%s\n", SlotJson(slot, lines_[slot], TotalsLocked()).c_str());
      drawn_ = Clock::now();
      break;
  }
  std::fflush(out_);
}

void StationView::Redraw() {
  // Back to the first line drawn, then every line again, each cleared before it is written.
  if (linesDrawn_ > 0) std::fprintf(out_, "\033[%zuA", linesDrawn_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::fprintf(out_, "\r\033[Kslot %zu  %s\n", i + 1, SlotText(lines_[i]).c_str());
  }
  std::fprintf(out_, "\r\033[K%s\n", TotalsText(TotalsLocked()).c_str());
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
                        {"boards_per_hour", totals.Hours > 0 ? totals.Boards / totals.Hours : 0}};
    std::fprintf(out_, "%s\n", object.dump().c_str());
  } else {
    std::fprintf(out_, "%s\n", TotalsText(totals).c_str());
  }
  std::fflush(out_);
}

}  // namespace varnel::cli
