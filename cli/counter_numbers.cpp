// The counter file's account of its numbers (cli/counter_numbers.h).
#include "cli/counter_numbers.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/failure_report.h"
#include "common/terminal_text.h"
#include "engine/ledger.h"

namespace varnel::cli {

namespace {

// One line of --numbers: words, or with `json` one JSON object.
std::string NumberLine(const varnel::engine::NumberEntry& entry, bool json) {
  const char* state = varnel::engine::NumberStateName(entry.State);
  if (!json) {
    std::string text = std::to_string(entry.Number) + " " + state + " " +
                       entry.UniqueId.value_or("-") + " " + (entry.Time.empty() ? "-" : entry.Time);
    if (!entry.Reason.empty()) text += " " + entry.Reason;
    return varnel::EscapeControls(text);
  }
  using Json = nlohmann::ordered_json;
  Json line;
  line["number"] = entry.Number;
  line["state"] = state;
  line["unique_id"] = entry.UniqueId ? Json(*entry.UniqueId) : Json(nullptr);
  line["time"] = entry.Time.empty() ? Json(nullptr) : Json(entry.Time);
  line["reason"] = entry.Reason.empty() ? Json(nullptr) : Json(entry.Reason);
  // A journal edited by hand may hold bytes that are no UTF-8: they are replaced, not thrown.
  try {
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

int CounterNumbers(const std::string& counter, bool json) {
  auto fail = [](const varnel::engine::Failure& failure) { return ExitWith(failure); };
  if (const std::optional<varnel::engine::Failure> fault = varnel::engine::LedgerFault(counter)) {
    return fail(*fault);
  }
  const std::unique_ptr<varnel::engine::Ledger> ledger = varnel::engine::OpenLedger(counter);
  std::vector<varnel::engine::NumberEntry> entries;
  std::optional<varnel::engine::Failure> failed = ledger->Resolve();
  if (!failed) failed = ledger->List(entries);
  if (failed) return fail(*failed);
  for (const varnel::engine::NumberEntry& entry : entries) {
    std::printf("%s\n", NumberLine(entry, json).c_str());
  }
  return 0;
}

}  // namespace varnel::cli
