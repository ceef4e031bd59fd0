// The station's JSON objects taken into tiles and totals.
#include "app/station_tiles.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace varnel::app {
namespace {

constexpr double kTileAspect = 2.2;
constexpr int kMostSlots = 256;

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int Whole(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<int>() : 0;
}

double Number(const nlohmann::json& object, const char* key, double otherwise) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : otherwise;
}

bool Waits(const std::string& state) {
  return state == "port-problem" || state == "ledger-unreachable";
}

}  // namespace

StationChange StationBoard::Take(const std::string& line, const std::string& clock) {
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (!object.is_object()) return StationChange::None;
  boardEnded_ = false;
  if (object.contains("job")) {
    job_ = object["job"].is_object() ? Text(object["job"], "name") : std::string();
    return StationChange::Job;
  }
  if (object.contains("paused")) {
    paused_ = object["paused"].is_boolean() && object["paused"].get<bool>();
    for (SlotTileTexts& tile : tiles_) {
      if (tile.State == "waiting") tile.Instruction = paused_ ? "PAUSED" : "PLACE A BOARD";
    }
    return StationChange::Paused;
  }
  if (object.contains("totals")) {
    const nlohmann::json& totals = object["totals"];
    if (!totals.is_object()) return StationChange::None;
    boards_ = Whole(totals, "boards");
    ok_ = Whole(totals, "ok");
    failed_ = Whole(totals, "failed");
    perHour_ = Number(totals, "boards_per_hour", -1);
    ended_ = true;
    return StationChange::Totals;
  }
  const int slot = Whole(object, "slot");
  if (slot < 1 || slot > kMostSlots) return StationChange::None;
  while (tiles_.size() < static_cast<std::size_t>(slot)) {
    SlotTileTexts tile;
    tile.Number = static_cast<int>(tiles_.size()) + 1;
    if (paused_) tile.Instruction = "PAUSED";
    tiles_.push_back(tile);
  }
  lastSlot_ = static_cast<std::size_t>(slot - 1);
  SlotTileTexts& tile = tiles_[lastSlot_];
  const std::string state = Text(object, "state");
  const bool ended = (state == "ok" || state == "failed") && tile.State != state;
  tile.Port = Text(object, "port");
  tile.Name = object.contains("name") ? Text(object, "name") : tile.Port;
  tile.State = state;
  tile.Cause.clear();
  if (state == "flashing") {
    const std::string percent = Text(object, "percent");  // "42%"
    tile.Percent = percent.empty() ? 0 : std::clamp(std::atoi(percent.c_str()), 0, 100);
    tile.Word = percent.empty() ? "FLASHING" : "FLASHING " + std::to_string(tile.Percent) + " %";
    tile.Instruction = Text(object, "status");
    tile.Serial.clear();
  } else if (state == "ok" || state == "failed") {
    const bool passed = state == "ok";
    tile.Word = passed ? "PASS" : "FAIL";
    tile.Instruction = "REMOVE BOARD";
    const auto serial = object.find("serial");
    tile.Serial = serial != object.end() && serial->is_number_integer()
                      ? "#" + std::to_string(serial->get<long long>())
                      : std::string();
    if (!passed) tile.Cause = Text(object, "result") + ": " + Text(object, "cause");
    tile.Last = "last " + clock + " " + tile.Word + (tile.Serial.empty() ? "" : " " + tile.Serial) +
                ", " + Fixed(Number(object, "seconds", 0)) + " s";
  } else if (Waits(state)) {
    // The board waits: its port cannot be opened, or the ledger's database cannot be reached.
    tile.Word = state == "port-problem" ? "NO PORT" : "NO LEDGER";
    tile.Instruction = "TRYING AGAIN";
    tile.Cause = Text(object, "cause");
  } else {
    tile.Word = "WAITING";
    tile.Instruction = paused_ ? "PAUSED" : "PLACE A BOARD";
    tile.Serial.clear();
  }
  boards_ = Whole(object, "boards");
  ok_ = Whole(object, "ok");
  failed_ = Whole(object, "failed");
  perHour_ = Number(object, "boards_per_hour", -1);
  boardEnded_ = ended;
  boardPassed_ = state == "ok";
  return StationChange::Slot;
}

std::vector<std::string> StationBoard::TotalsCells() const {
  return {"BOARDS " + std::to_string(boards_), "PASS " + std::to_string(ok_),
          "FAIL " + std::to_string(failed_),
          "YIELD " + (boards_ > 0 ? Fixed(100.0 * ok_ / boards_) + " %" : std::string("-")),
          (perHour_ >= 0 ? Fixed(perHour_) : std::string("-")) + " / HOUR"};
}

int ColumnsFor(int count, int width, int height) {
  int best = 1;
  double bestSide = -1;
  for (int columns = 1; columns <= std::max(count, 1); ++columns) {
    const int lines = (count + columns - 1) / columns;
    const double w = static_cast<double>(width) / columns;
    const double h = static_cast<double>(height) / lines;
    const double side = std::min(w / kTileAspect, h);
    if (side > bestSide + 0.5) {
      best = columns;
      bestSide = side;
    }
  }
  return best;
}

}  // namespace varnel::app
