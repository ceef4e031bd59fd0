// The run record as JSON, its appending to a shared report file, and the UTC time stamp.
#include "engine/run_record.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/platform.h"
#include "engine/format.h"

namespace varnel {
namespace {

using Json = nlohmann::ordered_json;

std::string Hex(uint32_t value, int digits) {
  return engine::Format("0x{:0{}X}", value, digits);
}

// `convert` runs only when a value is there, so the lambdas passed in need no empty case; an
// absent value becomes JSON null.
template <typename T, typename Convert>
Json OrNull(const std::optional<T>& value, Convert convert) {
  return value ? Json(convert(*value)) : Json(nullptr);
}

Json PortJson(const RunRecord& r) {
  Json port = Json::object();
  port["path"] = r.PortPath.empty() ? Json(nullptr) : Json(r.PortPath);
  // RecordPort leaves 0 here when the port was opened by its device path, and the record then
  // shows null.
  port["number"] = r.PortNumber > 0 ? Json(r.PortNumber) : Json(nullptr);
  port["usb_id"] = r.UsbId.empty() ? Json(nullptr) : Json(r.UsbId);
  port["usb_serial"] = r.UsbSerial.empty() ? Json(nullptr) : Json(r.UsbSerial);
  return port;
}

Json StampJson(const StampRecord& s) {
  Json stamp = Json::object();
  stamp["address"] = Hex(s.Address, 8);
  stamp["value"] = s.Value;
  stamp["format"] = s.Format;
  stamp["bytes"] = s.Bytes;
  stamp["counter_file"] = s.CounterFile.empty() ? Json(nullptr) : Json(s.CounterFile);
  stamp["written"] = s.Written;
  stamp["state"] = s.State.empty() ? Json(nullptr) : Json(s.State);
  return stamp;
}

}  // namespace

std::string RunRecordJson(const RunRecord& r, const std::string& version) {
  Json j = Json::object();
  j["schema"] = kRunRecordSchema;
  j["program_version"] = version;
  j["host"] = r.HostName.empty() ? Json(nullptr) : Json(r.HostName);
  j["start_time"] = r.StartTime;
  j["end_time"] = r.EndTime.empty() ? Json(nullptr) : Json(r.EndTime);
  Json tags = Json::object();
  for (const auto& [key, value] : r.Tags) tags[key] = value;
  j["tags"] = tags;
  j["words"] = r.Words;
  j["port"] = PortJson(r);
  j["product_id"] = OrNull(r.ProductId, [](uint32_t id) { return Hex(id, 3); });
  j["unique_id"] = OrNull(r.UniqueId, [](const std::string& id) { return id; });
  j["unique_id_note"] = r.UniqueIdNote.empty() ? Json(nullptr) : Json(r.UniqueIdNote);
  j["bootloader_version"] = OrNull(
      r.BootloaderVersion, [](uint8_t v) { return engine::Format("{:x}.{:x}", v >> 4, v & 0xF); });
  j["ack_variant"] =
      OrNull(r.AckVariant, [](int32_t v) { return Hex(static_cast<uint32_t>(v), 2); });
  j["map"] = r.Map.empty() ? Json(nullptr) : Json(r.Map);
  if (r.Image) {
    j["image"] = {{"file", r.Image->File},
                  {"size", r.Image->Size},
                  {"sha256", r.Image->Sha256.empty() ? Json(nullptr) : Json(r.Image->Sha256)}};
  } else {
    j["image"] = nullptr;
  }
  Json phases = Json::array();
  for (const PhaseRecord& p : r.Phases) {
    phases.push_back({{"name", p.Name}, {"seconds", p.Seconds}, {"bytes", p.Bytes}});
  }
  j["phases"] = phases;
  j["seconds"] = r.Seconds;
  j["stamp"] = r.Stamp ? StampJson(*r.Stamp) : Json(nullptr);
  j["protection"] = r.Protection;
  if (!r.Flasher.empty()) j["flasher"] = {{"name", r.Flasher}, {"verification", r.Verification}};
  if (!r.JobName.empty() || !r.JobSha256.empty()) {
    j["job"] = {{"name", r.JobName}, {"sha256", r.JobSha256}};
  }
  if (r.Then) {
    const ThenRecord& t = *r.Then;
    j["then"] = {{"command", t.Command},
                 {"exit_status", t.ExitStatus ? Json(*t.ExitStatus) : Json(nullptr)},
                 {"timed_out", t.TimedOut},
                 {"seconds", t.Seconds},
                 {"output_bytes", t.OutputBytes},
                 {"last_lines", t.LastLines},
                 {"error", t.Error.empty() ? Json(nullptr) : Json(t.Error)}};
  }
  j["result"] = ExitClassName(r.Result.Class);
  j["exit_status"] = static_cast<int>(r.Result.Class);
  j["message"] = r.Result.Message.empty() ? Json(nullptr) : Json(r.Result.Message);
  j["cause"] = r.Result.Cause.empty() ? Json(nullptr) : Json(r.Result.Cause);
  // Texts come from the command line, file names and the device: bytes that are not UTF-8 are
  // replaced rather than failing the record.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool AppendRecordLine(const std::string& path, const std::string& line, std::string& error) {
  // A record an earlier run could not write whole (a full disk) is cut away first: every line of
  // a report is one record.
  return platform::AppendWholeLines(path, line + "\n", false, error);
}

// Gives the reason the file cannot take a record, or an empty string when it can. The folder
// matters only for a file that does not exist yet.
std::string RecordFileProblem(const std::string& path) {
  if (path.empty()) return "the file name is empty";
  const std::filesystem::path file = platform::PathOf(path);
  const platform::FileFacts facts = platform::FactsOf(file);
  if (facts.Exists && !facts.Regular) return path + ": not a regular file";
  if (!facts.Exists) {
    std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent path, which means the current folder.
    if (folder.empty()) folder = ".";
    if (!platform::FolderWritable(folder)) return "no new file can be made in its folder";
  }
  if (!platform::CanAppendTo(path)) return path + ": cannot be opened for appending";
  return "";
}

std::string UtcNowIso8601() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{now - day};
  return engine::Format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

}  // namespace varnel
