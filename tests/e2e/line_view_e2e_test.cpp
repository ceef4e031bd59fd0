// The line view in a real browser: two stations flash boards on one ledger (one board fails),
// then headless Chromium loads the page; the DOM after its script ran shows every station, every
// slot, every board's number, the totals and the failure by its cause, and a board flashed later
// appears on the next look. The server answers only GET of its two paths. The screenshot is kept
// beside the tests (line-view.png) for the README.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "boards.h"
#include "tests/support/pg_server.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;

// The status line and body of one HTTP request to 127.0.0.1:`port`.
std::string Http(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

class LineViewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeTestFolder("varnel-lineview-", dir_, "app.hex"));
    ASSERT_TRUE(server_.Ok()) << "the test's PostgreSQL server did not start";
    url_ = server_.Url();
    LoaderProcess create(kLoader, {"--numbers", url_, "--create", "--first", "5000"}, dir_, "c");
    ASSERT_EQ(create.Finish().Status, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Slot(const std::string& name) const { return (dir_ / name).string(); }
  // One station ending after `boards.size()` boards, each given as slot name and simulator options.
  void RunStation(const std::string& name,
                  const std::vector<std::pair<std::string, std::vector<std::string>>>& boards) {
    std::vector<std::string> args = {"--station", "--station-name", name, "--boards",
                                     std::to_string(boards.size())};
    std::vector<std::unique_ptr<DevSim>> sims;
    for (const auto& [slot, options] : boards) {
      args.insert(args.end(), {"--slot", Slot(slot)});
      std::vector<std::string> sim = {"--link", Slot(slot)};
      sim.insert(sim.end(), options.begin(), options.end());
      sims.push_back(std::make_unique<DevSim>(kDevSim, sim, Slot(slot) + ".trace"));
    }
    args.insert(args.end(), {"--report", url_, "-c", "--br", "115200", "-i",
                             "STM32_High-density_512K", "-e", "--all", "-d", "--fn", "app.hex",
                             "--v", "-s", "--a", "0807F800", "--counter", url_});
    LoaderProcess station(kLoader, args, dir_, name);
    station.Finish();
  }
  std::string Chromium(const std::string& what, const std::string& page) const {
    const std::string command =
        std::string(VARNEL_CHROMIUM_PATH) +
        " --headless --no-sandbox --disable-gpu --user-data-dir=" + (dir_ / "chromium").string() +
        " --window-size=1280,720 --virtual-time-budget=3000 " + what + " " + page + " 2>/dev/null";
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

  test::PgServer server_;
  std::string url_;
  fs::path dir_;
};

TEST_F(LineViewE2E, TheBrowserShowsEveryStationSlotAndNumberAndTheFailureByCause) {
  RunStation("station-a", {{"a1", {"--uid", "AA0000000000000000000001"}},
                           {"a2", {"--uid", "AA0000000000000000000002"}},
                           {"a3", {"--uid", "AA0000000000000000000003", "--fault", "nack:31:2"}}});
  RunStation("station-b", {{"b1", {"--uid", "BB0000000000000000000001"}}});
  LoaderProcess view(kLoader, {"--line-view", url_, "--listen", "127.0.0.1:0"}, dir_, "view");
  ASSERT_TRUE(view.AwaitErr("/\n")) << view.Finish().Err;
  const std::string err = Slurp(dir_ / "view.err");
  const std::size_t colon = err.rfind(':');
  const int port = std::stoi(err.substr(colon + 1));
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";

  const std::string dom = Chromium("--dump-dom", page);
  for (const std::string& text :
       {std::string("station-a"), std::string("station-b"), Slot("a1"), Slot("a2"), Slot("a3"),
        Slot("b1"), std::string("boards 3, ok 2, failed 1, yield 66.7 %"),
        std::string("yield 100.0 %")}) {
    EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
  }
  // Three boards got numbers 5000 to 5002 (the failed one gave its number back: the next board
  // takes it).
  int numbers = 0;
  for (const char* number : {"#5000", "#5001", "#5002"})
    numbers += dom.find(number) != std::string::npos;
  EXPECT_EQ(numbers, 3) << dom;
  EXPECT_NE(dom.find("<b id=\"boards\">4</b>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>write-verify</td>"), std::string::npos) << "the failure by cause\n"
                                                                  << dom;
  EXPECT_NE(dom.find("class=\"state-failed\">failed</td>"), std::string::npos) << dom;

  // A board flashed now is on the next look.
  RunStation("station-b", {{"b1", {"--uid", "BB0000000000000000000002"}}});
  const std::string later = Chromium("--dump-dom", page);
  EXPECT_NE(later.find("<b id=\"boards\">5</b>"), std::string::npos) << later;
  EXPECT_NE(later.find("#5003"), std::string::npos) << later;

  // The same records summed up, and the counter's numbers, from the command line.
  const auto jsonOf = [&](const std::vector<std::string>& args, const std::string& tag) {
    LoaderProcess run(kLoader, args, dir_, tag);
    const LoaderRun ended = run.Finish();
    EXPECT_EQ(ended.Status, 0) << ended.Err;
    return nlohmann::json::parse(ended.Out, nullptr, false);
  };
  const auto summary = jsonOf({"--summary", url_, "--json"}, "summary");
  EXPECT_EQ(summary.value("runs", 0), 5) << summary.dump();
  EXPECT_EQ(summary.value("succeeded", 0), 4) << summary.dump();
  EXPECT_EQ(summary["serial_range"], nlohmann::json::array({5000, 5003})) << summary.dump();
  const auto none = jsonOf({"--summary", url_, "--json", "--since", "2999-01-01T00:00:00Z"}, "s2");
  EXPECT_EQ(none.value("runs", -1), 0) << none.dump();
  const auto listing = jsonOf({"--numbers", url_, "--json"}, "numbers");
  EXPECT_EQ(listing["totals"].value("issued", 0), 4) << listing.dump();
  EXPECT_EQ(listing["totals"].value("spent", 0), 4) << listing.dump();
  EXPECT_EQ(listing["totals"].value("free", -1), 0) << "the failed board's number went to the next";

  const fs::path shot = fs::path(VARNEL_SCREENSHOT_DIR) / "line-view.png";
  Chromium("--screenshot=" + shot.string(), page);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 10000u);

  // Read-only: GET of the page and the state, nothing else.
  const std::string source = Http(port, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(source.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(source.find("src="), std::string::npos) << "nothing is loaded from elsewhere";
  EXPECT_EQ(source.find("href="), std::string::npos);
  for (const std::string& request :
       {std::string("POST /line.json HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}"),
        std::string("DELETE / HTTP/1.0\r\n\r\n"),
        std::string("GET /../etc/passwd HTTP/1.0\r\n\r\n"),
        std::string("PUT /line.json HTTP/1.0\r\nContent-Length: 0\r\n\r\n")}) {
    const std::string answer = Http(port, request);
    EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << request << "\n" << answer;
  }
  view.Signal(SIGTERM);
  EXPECT_EQ(view.Finish().Status, 0);
}

TEST_F(LineViewE2E, ThePageSaysWhenTheLedgerCannotBeReachedAndComesBack) {
  LoaderProcess view(kLoader, {"--line-view", url_, "--listen", "127.0.0.1:0"}, dir_, "view");
  ASSERT_TRUE(view.AwaitErr("/\n")) << view.Finish().Err;
  const std::string err = Slurp(dir_ / "view.err");
  const std::string page =
      "http://127.0.0.1:" + err.substr(err.rfind(':') + 1, err.size() - err.rfind(':') - 3) + "/";
  ASSERT_TRUE(server_.Stop());
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(Chromium("--dump-dom", page).find(">ledger unreachable<"), std::string::npos);
  ASSERT_TRUE(server_.Start());
  std::string dom;
  for (int look = 0; look < 50; ++look) {
    dom = Chromium("--dump-dom", page);
    if (dom.find(">ledger unreachable<") == std::string::npos) break;
  }
  EXPECT_EQ(dom.find(">ledger unreachable<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<b id=\"boards\">0</b>"), std::string::npos) << dom;
  view.Signal(SIGTERM);
  view.Finish();
}

}  // namespace
}  // namespace varnel::e2e
