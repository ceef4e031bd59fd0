// What the station tests share: the test's folder with the image app.hex and a counter file at
// 1000, the station's words for that job, a board placed on a link path, the records of the
// station's report and the slots its --json output shows flashing. The programs are the build's
// (VARNEL_LOADER_PATH, VARNEL_DEVSIM_PATH).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boards.h"
#include "processes.h"

namespace varnel::e2e {

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr uint32_t kStampAddress = 0x0807F800;  // where the job stamps the counter's number

class StationTest : public ::testing::Test {
 protected:
  // `prefix` starts the name of the test's folder.
  explicit StationTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeTestFolder(prefix_, dir_, "app.hex"));
    std::ofstream(dir_ / "c.txt") << "1000\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string SlotPath(int slot) const { return (dir_ / ("slot" + std::to_string(slot))).string(); }

  // The job after the station's options: app.hex erased, written, verified and stamped with the
  // number of c.txt, a record of each board in runs.jsonl. `connection` is more of the
  // connection's options (--reset dialog).
  static std::vector<std::string> Words(const std::vector<std::string>& connection = {}) {
    std::vector<std::string> words = {"--report", "runs.jsonl", "-c", "--br", "115200"};
    words.insert(words.end(), connection.begin(), connection.end());
    words.insert(words.end(), {"-i", "STM32_High-density_512K", "-e", "--all", "-d", "--fn",
                               "app.hex", "--v", "-s", "--a", "0807F800", "--counter", "c.txt"});
    return words;
  }

  // --station, a --slot for each of `slots`, `options`, then the job.
  static std::vector<std::string> StationArgs(const std::vector<std::string>& slots,
                                              const std::vector<std::string>& options,
                                              const std::vector<std::string>& connection = {}) {
    std::vector<std::string> args = {"--station"};
    for (const std::string& slot : slots) args.insert(args.end(), {"--slot", slot});
    args.insert(args.end(), options.begin(), options.end());
    const std::vector<std::string> words = Words(connection);
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }

  std::unique_ptr<LoaderProcess> StartStation(const std::vector<std::string>& slots,
                                              const std::vector<std::string>& options,
                                              const std::string& tag = "station") const {
    return std::make_unique<LoaderProcess>(kLoader, StationArgs(slots, options), dir_, tag);
  }

  // Starts the simulator of `board` (its Uid, Dump and Trace set) on the link `path`, with `extra`.
  static void StartBoard(Board& board, const std::string& path,
                         const std::vector<std::string>& extra) {
    std::vector<std::string> options = {"--link",  path,     "--uid",
                                        board.Uid, "--dump", board.Dump.string()};
    options.insert(options.end(), extra.begin(), extra.end());
    board.Sim = std::make_unique<DevSim>(kDevSim, options, board.Trace.string());
  }

  // The records of the report, each parsed.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(dir_ / "runs.jsonl");
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // Polls (a hang is what the test's time-out catches) until the report holds `count` records.
  void AwaitRecords(std::size_t count) const {
    while (Records().size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Polls until the --json output of the station started with `tag` shows `count` slots
  // flashing, past the number's taking when `loading`.
  void AwaitFlashing(const std::string& tag, std::size_t count, bool loading = false) const {
    std::set<int> flashing;
    while (flashing.size() < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::istringstream lines(Slurp(dir_ / (tag + ".out")));
      for (std::string line; std::getline(lines, line);) {
        // A line still being written does not parse.
        const nlohmann::json change = nlohmann::json::parse(line, nullptr, false);
        if (change.is_object() && change.value("state", "") == "flashing" &&
            (!loading || change.value("status", "") == "Loading...")) {
          flashing.insert(change["slot"].get<int>());
        }
      }
    }
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace varnel::e2e
