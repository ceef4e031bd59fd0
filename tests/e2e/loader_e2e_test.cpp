// varnel-loader against varnel-devsim over a pty: the dialog's vector, every message through a
// real cause, uploads, option bytes, protection and go, the 0x75 variant, echo modes and gang
// flashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/load_command.h"
#include "image/image.h"
#include "processes.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr uint32_t kFlashBase = 0x08000000;
constexpr const char* kTarget = "STM32_High-density_512K";

using Pieces = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed * 13 + i * 7 + (i >> 9));
  return data;
}

void SaveImage(const std::string& path, const Pieces& pieces) {
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(CreateEmptyImage(image), ImageOk);
  int index = 0;
  for (const auto& [address, data] : pieces) {
    ASSERT_EQ(SetImageElement(image.get(), index++, true, address,
                              static_cast<uint32_t>(data.size()), data.data()),
              ImageOk);
  }
  ASSERT_EQ(SaveImageFile(image.get(), path.c_str()), ImageOk);
}

// The flash a dump should show: the pieces inside the 512 KB map, erased elsewhere.
std::string ExpectedFlash(const Pieces& pieces) {
  std::string flash(512 * 1024, '\xFF');
  for (const auto& [address, data] : pieces) {
    for (size_t i = 0; i < data.size(); ++i) {
      uint64_t at = address + i;
      if (at >= kFlashBase && at < kFlashBase + flash.size()) {
        flash[at - kFlashBase] = static_cast<char>(data[i]);
      }
    }
  }
  return flash;
}

// The dialog's vector after word 0, as the dialog builds it.
std::vector<std::string> DialogWords(const std::string& port, const std::string& file) {
  const std::vector<std::string> words = BuildLoadCommand(port, file);
  return {words.begin() + 1, words.end()};
}

std::vector<std::string> Connect(const std::string& port, const std::string& target = kTarget) {
  return {"-c", "--pn", port, "--br", "115200", "-i", target};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The status texts and the distinct percentages in the order the loader showed them.
struct Shown {
  std::vector<std::string> Statuses;
  std::vector<int> Percents;
};

Shown ParseProgress(const std::string& err) {
  Shown shown;
  std::istringstream lines(err);
  std::string line;
  static const std::regex kProgress(R"(^([A-Za-z]+\.\.\.)(?: (\d+)%)?$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, kProgress)) continue;
    if (shown.Statuses.empty() || shown.Statuses.back() != m[1]) shown.Statuses.push_back(m[1]);
    if (m[2].matched) {
      int p = std::stoi(m[2]);
      if (shown.Percents.empty() || shown.Percents.back() != p) shown.Percents.push_back(p);
    }
  }
  return shown;
}

// The cause varnel-loader prints on the line under the message; empty when there is none.
std::string CauseLine(const std::string& err) {
  const std::string tag = "\nCause: ";
  const std::size_t at = err.find(tag);
  if (at == std::string::npos) return {};
  const std::size_t from = at + tag.size();
  return err.substr(from, err.find('\n', from) - from);
}

class LoaderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    dir_ = fs::temp_directory_path() /
           ("varnel-e2e-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    sims_.clear();
    std::error_code error;
    if (!HasFailure()) fs::remove_all(dir_, error);
  }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  DevSim& StartSim(std::vector<std::string> options = {}) {
    const std::string tag = "sim" + std::to_string(sims_.size());
    options.push_back("--dump");
    options.push_back(File(tag + ".flash"));
    options.push_back("--dump-options");
    options.push_back(File(tag + ".options"));
    sims_.push_back(std::make_unique<DevSim>(kDevSim, options, File(tag + ".trace")));
    EXPECT_FALSE(sims_.back()->Slave().empty()) << "varnel-devsim did not start";
    return *sims_.back();
  }
  std::string StopAndDump(size_t sim, const char* what = ".flash") {
    EXPECT_EQ(sims_.at(sim)->Stop(), 0);
    return Slurp(File("sim" + std::to_string(sim) + what));
  }

  LoaderRun Load(const std::vector<std::string>& args, const std::string& program = kLoader) {
    LoaderProcess process(program, args, dir_, "loader" + std::to_string(runs_++));
    return process.Finish();
  }

  // A copy of the loader in a folder of its own, with the shipped 512 KB map and `maps`.
  std::string PrivateLoader(const std::map<std::string, std::string>& maps) {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin / "Map");
    fs::create_directories(bin / "STM8_Routines");
    fs::copy_file(kLoader, bin / "varnel-loader", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(kLoader).parent_path() / "Map" / (std::string(kTarget) + ".STmap"),
                  bin / "Map" / (std::string(kTarget) + ".STmap"),
                  fs::copy_options::overwrite_existing);
    for (const auto& [name, text] : maps) std::ofstream(bin / "Map" / (name + ".STmap")) << text;
    return (bin / "varnel-loader").string();
  }

  fs::path dir_;
  std::vector<std::unique_ptr<DevSim>> sims_;
  unsigned runs_ = 0;
};

TEST_F(LoaderE2E, DialogVectorFlashesAHexFile) {
  const Pieces pieces = {{0x08000000, Pattern(0x130, 1)},
                         {0x08003FF0, Pattern(0x20, 2)},  // across a page boundary
                         {0x08100000, Pattern(16, 3)}};   // outside the map: dropped
  const std::string file = File("app.hex");
  SaveImage(file, pieces);
  DevSim& sim = StartSim();
  LoaderRun run = Load(DialogWords(sim.Slave(), file));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("Load completed successfully."), std::string::npos);
  // Three pieces: download 0, 16, 33; verify 50, 66, 83; then 100.
  Shown shown = ParseProgress(run.Err);
  EXPECT_EQ(shown.Statuses, (std::vector<std::string>{"Connecting...", "Erasing...", "Loading...",
                                                      "Verifying..."}));
  EXPECT_EQ(shown.Percents, (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
  EXPECT_NE(run.Err.find("Loading"), std::string::npos);
  EXPECT_TRUE(StopAndDump(0) == ExpectedFlash(pieces)) << "flash differs from the image";
}

// A wrong file in the dialog's vector is found before the port is opened: the chip keeps its
// firmware, and the reader's own line follows the message. Bytes outside the flash are named.
TEST_F(LoaderE2E, FilesAreCheckedBeforeTheChipIsErased) {
  const std::string old = File("old.bin");
  std::ofstream(old, std::ios::binary) << std::string(4096, '\x5A');
  const std::string broken = File("broken.hex");
  std::ofstream(broken) << ":0100000011EE\n:0100010022DC\n:0100020033CB\n";
  struct Case {
    std::string File;
    std::string Output;  // a part of stderr
  } cases[] = {
      {File("missing.hex"), "Error: File does not exist " + File("missing.hex") + ".\n"},
      {broken,
       "Error: Canot open file " + broken + ".\nCause: FILE : line 3: Bad hexadecimal checksum!\n"},
      {dir_.string(),
       "Error: Canot open file " + dir_.string() + ".\nCause: FILE : not a regular file!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    DevSim& sim = StartSim({"--load", old});
    LoaderRun run = Load(DialogWords(sim.Slave(), c.File));
    EXPECT_EQ(run.Status, 9) << run.Err;  // the file class
    EXPECT_NE(run.Err.find(c.Output), std::string::npos) << run.Err;
    EXPECT_EQ(StopAndDump(sims_.size() - 1).substr(0, 4096), std::string(4096, '\x5A'));
  }

  const Pieces pieces = {{0x08000000, Pattern(0x100, 1)}, {0x20000000, Pattern(16, 2)}};
  const std::string mixed = File("mixed.hex");
  SaveImage(mixed, pieces);
  DevSim& sim = StartSim();
  LoaderRun run = Load(DialogWords(sim.Slave(), mixed));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("Warning: " + mixed +
                         ": 16 bytes lie outside the device's flash and are not written: "
                         "0x20000000-0x2000000F\n"),
            std::string::npos)
      << run.Err;
  EXPECT_TRUE(StopAndDump(sims_.size() - 1) == ExpectedFlash(pieces));
}

// Failures found before any run: each is one "Error:" line, the cause under it where there is
// one, and the exit status of its class.
TEST_F(LoaderE2E, ProgramFailuresAreOneErrorLineAndTheirCause) {
  const std::string missing = File("no-such-report.jsonl");
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // the whole of stderr
  } cases[] = {
      {{"--summary", missing}, 9, "Error: Canot open file " + missing + ".\n"},
      {{"-c", "--pn", "1", "--identify"},
       3,
       "Error: Bad parameter [--identify].\nCause: --identify is a run of its own and comes first: "
       "varnel-loader --identify --pn PORT [--br BAUD]\n"},
      {{"--report", "", "-c", "--pn", "1"},
       3,
       "Error: The report file  cannot be written.\nCause: the file name is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const LoaderRun run = Load(c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "");
  }
}

// A file name that holds an escape sequence reaches the terminal as text: the "Error:" line shows
// its control characters as \xNN, and no ESC byte is written at all.
TEST_F(LoaderE2E, ControlCharactersOfAFileNameAreShownEscaped) {
  const LoaderRun run = Load({"-i", kTarget, "-d", "--fn", File("red\x1b[31mname.hex")});
  EXPECT_EQ(run.Status, 9) << run.Err;  // the file class
  EXPECT_NE(run.Err.find("Error: File does not exist " + File("red\\x1b[31mname.hex") + ".\n"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find('\x1b'), std::string::npos) << run.Err;
}

// Output that nobody reads any more (a pipe closed by "head") never stops a flash.
TEST_F(LoaderE2E, AClosedOutputPipeDoesNotStopTheFlash) {
  const Pieces pieces = {{0x08000000, Pattern(0x3000, 5)}};
  const std::string file = File("app.hex");
  SaveImage(file, pieces);
  DevSim& sim = StartSim();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // the reader is gone before the first line is written
  std::vector<std::string> args = {kLoader};
  for (const std::string& word : DialogWords(sim.Slave(), file)) args.push_back(word);
  const pid_t pid = Spawn(args, fds[1], fds[1], dir_.string());
  ::close(fds[1]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_TRUE(StopAndDump(0) == ExpectedFlash(pieces)) << "flash differs from the image";
}

TEST_F(LoaderE2E, EveryMessageThroughARealCause) {
  const std::string good = File("good.hex");
  SaveImage(good, {{0x08000000, Pattern(0x1000, 4)}});
  const std::string text = File("notes.txt");
  std::ofstream(text) << "not firmware\n";
  struct Case {
    std::string Name;
    int Status;  // the exit class
    std::vector<std::string> Sim;
    std::vector<std::string> Args;  // "PORT" is replaced by the slave
    std::string Message;
    std::string Cause = {};  // the line under the message; empty: none
  };
  const Case cases[] = {
      {"missing map",
       3,
       {},
       Connect("PORT", "No_Such_Target"),
       "This version is not intended to support the <No_Such_Target> target."},
      {"no answer",
       5,
       // Silent to both wake bytes (a device that misses only the first answers the second).
       {"--fault", "silence:init:1", "--fault", "silence:init:2"},
       Connect("PORT"),
       "No response from the target, the boot loader cannot be started.\nPlease verify the boot "
       "mode configuration, reset your device and try again.",
       "activation (0x7F): time-out waiting for the answer to the wake byte (0 of 1 bytes); no "
       "answer to a second 0x7F either"},
      {"unrecognised",
       5,
       {"--fault", "garbage:init:1:1:AB"},
       Connect("PORT"),
       "Unrecognized device... Please reset your device and try again.",
       "activation (0x7F): 0xAB instead of 0x79 or 0x75"},
      {"get refused",
       5,
       {"--fault", "nack:00:1"},
       Connect("PORT"),
       "Device activation failed.",
       "GET (0x00): NACK (0x1F) to the command code"},
      {"erase refused",
       7,
       {"--fault", "nack:43:1"},
       Join(Connect("PORT"), {"-e", "--sec", "1", "4"}),
       "Erase failed.",
       "ERASE (0x43): NACK (0x1F) to the command code"},
      {"write refused",
       8,
       {"--fault", "nack:31:1"},
       Join(Connect("PORT"), {"-d", "--fn", good}),
       "The flash may be read protected.",
       "WRITE MEMORY (0x31) at 0x08000000: NACK (0x1F) to the command code"},
      {"write refused by read protection",
       6,
       {"--rdp"},
       Join(Connect("PORT"), {"-d", "--fn", good}),
       "The flash may be read protected.",
       "read protection is on; -p --drp removes it and erases the whole flash (WRITE MEMORY "
       "(0x31) at 0x08000000: NACK (0x1F) to the command code)"},
      {"write-protected sector",
       6,
       {"--wrp", "FFFFFFFE"},
       Join(Connect("PORT"), {"-d", "--fn", good, "--v"}),
       "Some pages may be write protected.",
       "pages 0-1 (0x08000000-0x08000FFF) are write protected; -p --dwp removes the protection "
       "(read-back differs at "
       "0x08000000: 0x34 written, 0xFF read)"},
      {"corrupted byte",
       8,
       {"--corrupt-byte", "08000ABC"},
       Join(Connect("PORT"), {"-d", "--fn", good, "--v"}),
       "Some pages may be write protected.",
       "read-back differs at 0x08000ABC: 0x5D written, 0x5C read"},
      {"upload failure",
       5,  // a device that stops answering is "no answer", whatever the step
       {"--fault", "silence:11:3"},
       {"-c", "--pn", "PORT", "--to", "200", "-i", kTarget, "-u", "--fn", File("u.hex")},
       "Upload failed.",
       "READ MEMORY (0x11) at 0x080001F8: time-out waiting for the acknowledge of the command "
       "code (0 of 1 bytes)"},
      {"unwritable file",
       9,
       {},
       Join(Connect("PORT"), {"-u", "--fn", File("no/such/dir/u.hex")}),
       "Cannot write to file " + File("no/such/dir/u.hex") + "."},
      {"missing file",
       9,
       {},
       Join(Connect("PORT"), {"-d", "--fn", File("absent.hex")}),
       "File does not exist " + File("absent.hex") + "."},
      {"unreadable file",
       9,
       {},
       Join(Connect("PORT"), {"-d", "--fn", text}),
       "Canot open file " + text + ".",
       "FILE : not a .hex, .s19 or .bin file!"},
      {"bad parameter", 3, {}, Join(Connect("PORT"), {"-x", "-v"}), "Bad parameter [-x]."},
      {"typo at the end",
       3,
       {},
       Join(Connect("PORT"), {"-e", "--all", "--vv"}),
       "Bad parameter [--vv]."},
      {"port",
       4,
       {},
       {"-c", "--pn", "/dev/no-such-varnel-port", "-v"},
       "Cannot open the com port, the port may\nbe in use by another application.",
       "/dev/no-such-varnel-port: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DevSim& sim = StartSim(c.Sim);
    std::vector<std::string> args = c.Args;
    for (std::string& arg : args) {
      if (arg == "PORT") arg = sim.Slave();
    }
    LoaderRun run = Load(args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find("Error: " + c.Message + "\n"), std::string::npos) << run.Err;
    EXPECT_EQ(CauseLine(run.Err), c.Cause) << run.Err;
    // The port was closed: the next run opens it and talks to the device again.
    sim.Reset();
    LoaderRun again = Load(Connect(sim.Slave()));
    EXPECT_EQ(again.Status, 0) << again.Err;
    sim.Stop();
  }
}

TEST_F(LoaderE2E, RoutineFilesThatFailOrCannotBeLoaded) {
  const std::string map =
      Slurp(fs::path(kLoader).parent_path() / "Map" / (std::string(kTarget) + ".STmap"));
  const std::string program =
      PrivateLoader({{"Routine_Bad", map + "\n"}, {"Routine_Txt", map + "\n"}});
  // The version key goes into [Product], which is the first section of the shipped map.
  auto withKey = [&](const std::string& name, const std::string& routine) {
    std::string text = map;
    text.insert(text.find("[Product]") + 9, "\n2.2=" + routine);
    std::ofstream(dir_ / "bin" / "Map" / (name + ".STmap")) << text;
  };
  withKey("Routine_Bad", "bad.hex");
  withKey("Routine_Txt", "r.txt");
  SaveImage((dir_ / "bin" / "STM8_Routines" / "bad.hex").string(), {{0x08000800, Pattern(32, 5)}});
  std::ofstream(dir_ / "bin" / "STM8_Routines" / "r.txt") << "text\n";

  DevSim& sim = StartSim({"--corrupt-byte", "08000810"});
  LoaderRun bad = Load(Join(Connect(sim.Slave(), "Routine_Bad"), {"-e", "--all"}), program);
  EXPECT_EQ(bad.Status, 6) << bad.Err;  // protected
  EXPECT_NE(bad.Err.find("Error: Data not matching  at address :0x8000800.\nThe page may be "
                         "write protected.\nPlease disable the write protection then try again."),
            std::string::npos)
      << bad.Err;

  sim.Reset();
  LoaderRun txt = Load(Join(Connect(sim.Slave(), "Routine_Txt"), {"-e", "--all"}), program);
  EXPECT_EQ(txt.Status, 2) << txt.Err;
  EXPECT_NE(txt.Err.find("Unable to load data from this file " +
                         (dir_ / "bin" / "STM8_Routines" / "r.txt").string() + " ..."),
            std::string::npos)
      << txt.Err;
  EXPECT_NE(txt.Err.find("An unknown error occurred."), std::string::npos);
}

TEST_F(LoaderE2E, UploadGivesWhatWasDownloaded) {
  const Pieces pieces = {{0x08000000, Pattern(0x900, 6)}, {0x0807F800, Pattern(0x800, 7)}};
  const std::string file = File("app.s19");
  SaveImage(file, pieces);
  DevSim& sim = StartSim();
  ASSERT_EQ(Load(DialogWords(sim.Slave(), file)).Status, 0);
  const std::string expected = ExpectedFlash(pieces);
  for (const char* name : {"up.hex", "up.s19", "up.bin"}) {
    SCOPED_TRACE(name);
    sim.Reset();
    LoaderRun run = Load(Join(Connect(sim.Slave()), {"-u", "--fn", File(name)}));
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::unique_ptr<CMyImage> image;
    ASSERT_EQ(OpenImageFile(File(name).c_str(), image), ImageOk);
    std::string read;
    for (int i = 0; i < image->ElementCount(); ++i) {
      auto view = image->ElementView(i);
      if (std::string(name) != "up.bin") {
        EXPECT_EQ(view.Address, kFlashBase + read.size());
      }
      read.append(reinterpret_cast<const char*>(view.Data), view.Size);
    }
    EXPECT_TRUE(read == expected);
  }
}

TEST_F(LoaderE2E, OptionBytesRoundTripInEveryLayout) {
  struct Layout {
    const char* Pid;
    const char* Target;
    size_t Wrp1;  // where the file holds WRP1
  } layouts[] = {
      {"414", kTarget, 10}, {"413", "STM32F4_512K", 9}, {"416", "STM32L1_Medium-density_128K", 9}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.Pid);
    DevSim& sim = StartSim({"--pid", layout.Pid});
    const std::string saved = File(std::string("ob") + layout.Pid + ".hex");
    LoaderRun get = Load(Join(Connect(sim.Slave(), layout.Target), {"-o", "--get", "--fn", saved}));
    ASSERT_EQ(get.Status, 0) << get.Err;
    sim.Reset();
    LoaderRun vals = Load(Join(Connect(sim.Slave(), layout.Target),
                               {"-o", "--set", "--vals", "--WRP1", "F0", "--User", "3", "-v"}));
    ASSERT_EQ(vals.Status, 0) << vals.Err;
    sim.Reset();
    const std::string changed = File(std::string("changed") + layout.Pid + ".bin");
    ASSERT_EQ(
        Load(Join(Connect(sim.Slave(), layout.Target), {"-o", "--get", "--fn", changed})).Status,
        0);
    EXPECT_NE(Slurp(changed).size(), 0u);
    sim.Reset();
    LoaderRun set = Load(Join(Connect(sim.Slave(), layout.Target), {"-o", "--set", "--fn", saved}));
    ASSERT_EQ(set.Status, 0) << set.Err;
    sim.Reset();
    const std::string again = File(std::string("again") + layout.Pid + ".hex");
    ASSERT_EQ(
        Load(Join(Connect(sim.Slave(), layout.Target), {"-o", "--get", "--fn", again})).Status, 0);
    EXPECT_EQ(Slurp(again), Slurp(saved));
    const std::string dumped = StopAndDump(sims_.size() - 1, ".options");
    std::unique_ptr<CMyImage> image;
    ASSERT_EQ(OpenImageFile(changed.c_str(), image), ImageOk);
    auto view = image->ElementView(0);
    ASSERT_EQ(view.Size, 16u);
    // The values written by "--vals" were in the device: WRP1 F0 and User 3 in the file.
    EXPECT_EQ(view.Data[layout.Wrp1], 0xF0);
    EXPECT_EQ(dumped.size(), 16u);
  }
}

TEST_F(LoaderE2E, ProtectionAndGo) {
  DevSim& sim = StartSim();
  ASSERT_EQ(Load(Join(Connect(sim.Slave()), {"-p", "--erp"})).Status, 0);
  sim.Reset();
  LoaderRun upload = Load(Join(Connect(sim.Slave()), {"-u", "--fn", File("x.bin")}));
  EXPECT_EQ(upload.Status, 6);
  EXPECT_NE(upload.Err.find("Error: Upload failed.\nCause: read protection is on; -p --drp "
                            "removes it and erases the whole flash"),
            std::string::npos)
      << upload.Err;
  sim.Reset();
  ASSERT_EQ(Load(Join(Connect(sim.Slave()), {"-p", "--drp", "--ewp", "1", "0"})).Status, 0);
  sim.Reset();
  const std::string file = File("app.hex");
  SaveImage(file, {{0x08000000, Pattern(64, 8)}});
  LoaderRun blocked = Load(Join(Connect(sim.Slave()), {"-d", "--fn", file, "--v"}));
  EXPECT_NE(blocked.Err.find("Error: Some pages may be write protected."), std::string::npos)
      << blocked.Err;
  sim.Reset();
  ASSERT_EQ(Load(Join(Connect(sim.Slave()), {"-p", "--dwp"})).Status, 0);
  sim.Reset();
  ASSERT_EQ(
      Load(Join(Connect(sim.Slave()), {"-d", "--fn", file, "--v", "-r", "--a", "08000000"})).Status,
      0);
  // The device now runs its application, which ignores the bootloader.
  LoaderRun after = Load(Connect(sim.Slave()));
  EXPECT_EQ(after.Status, 5);
  EXPECT_NE(after.Err.find("Error: No response from the target"), std::string::npos) << after.Err;
  const std::string flash = StopAndDump(0);
  EXPECT_TRUE(flash.substr(0, 64) ==
              std::string(reinterpret_cast<const char*>(Pattern(64, 8).data()), 64));
}

TEST_F(LoaderE2E, AckVariantsAndEchoModes) {
  struct Mode {
    std::vector<std::string> Sim;
    std::string Echo;
  } modes[] = {{{"--ack75"}, "OFF"},
               {{"--echo"}, "ECHO"},
               {{"--listen"}, "LISTEN"},
               {{"--extended-erase"}, "OFF"}};
  const Pieces pieces = {{0x08000400, Pattern(0x1000, 9)}};
  const std::string file = File("app.hex");
  SaveImage(file, pieces);
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.Sim[0]);
    DevSim& sim = StartSim(mode.Sim);
    std::vector<std::string> words = DialogWords(sim.Slave(), file);
    words.insert(words.begin() + 7, {"--ec", mode.Echo});
    LoaderRun run = Load(words);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(StopAndDump(sims_.size() - 1) == ExpectedFlash(pieces));
  }
}

TEST_F(LoaderE2E, GangFlashingFourDevicesAtOnce) {
  std::vector<Pieces> images;
  std::vector<std::unique_ptr<LoaderProcess>> loaders;
  for (int i = 0; i < 4; ++i) {
    images.push_back({{0x08000000, Pattern(0x4000 + 0x100 * i, static_cast<uint8_t>(20 + i))}});
    const std::string file = File("gang" + std::to_string(i) + ".hex");
    SaveImage(file, images.back());
    StartSim();
  }
  for (int i = 0; i < 4; ++i) {
    loaders.push_back(std::make_unique<LoaderProcess>(
        kLoader, DialogWords(sims_[i]->Slave(), File("gang" + std::to_string(i) + ".hex")), dir_,
        "gang" + std::to_string(i)));
  }
  for (int i = 0; i < 4; ++i) {
    LoaderRun run = loaders[i]->Finish();
    EXPECT_EQ(run.Status, 0) << run.Err;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(StopAndDump(i) == ExpectedFlash(images[i])) << "device " << i;
  }
}

TEST_F(LoaderE2E, InstalledThroughALinkInAnotherFolder) {
  // The installed layout: the program with Map/ and STM8_Routines/ in lib/varnel/, started as
  // bin/varnel-loader, a symbolic link, by its full path from a third folder.
  const fs::path pkg = dir_ / "usr" / "lib" / "varnel";
  fs::create_directories(pkg / "Map");
  fs::create_directories(pkg / "STM8_Routines");
  fs::create_directories(dir_ / "usr" / "bin");
  fs::copy_file(kLoader, pkg / "varnel-loader");
  const std::string map =
      Slurp(fs::path(kLoader).parent_path() / "Map" / (std::string(kTarget) + ".STmap"));
  std::ofstream(pkg / "Map" / (std::string(kTarget) + ".STmap")) << map;
  std::string routineMap = map;
  routineMap.insert(routineMap.find("[Product]") + 9, "\n2.2=r.txt");
  std::ofstream(pkg / "Map" / "Routine_Txt.STmap") << routineMap;
  std::ofstream(pkg / "STM8_Routines" / "r.txt") << "text\n";
  fs::create_symlink("../lib/varnel/varnel-loader", dir_ / "usr" / "bin" / "varnel-loader");
  const std::string link = (dir_ / "usr" / "bin" / "varnel-loader").string();

  const Pieces pieces = {{0x08000000, Pattern(0x200, 4)}};
  const std::string file = File("app.hex");
  SaveImage(file, pieces);
  DevSim& sim = StartSim();
  LoaderRun run = Load(DialogWords(sim.Slave(), file), link);
  ASSERT_EQ(run.Status, 0) << run.Err;

  // Both routine lookups ("-e" beside the program's file, "-d" beside the program its command
  // line names) lead through the link to lib/varnel/STM8_Routines.
  const std::string routine = (fs::canonical(pkg) / "STM8_Routines" / "r.txt").string();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-e", "--all"}, std::vector<std::string>{"-d", "--fn", file}}) {
    sim.Reset();
    LoaderRun routineRun = Load(Join(Connect(sim.Slave(), "Routine_Txt"), command), link);
    EXPECT_EQ(routineRun.Status, 2) << command[0] << "\n" << routineRun.Err;
    EXPECT_NE(routineRun.Err.find("Unable to load data from this file " + routine + " ..."),
              std::string::npos)
        << routineRun.Err;
  }
  EXPECT_TRUE(StopAndDump(0) == ExpectedFlash(pieces)) << "flash differs from the image";
}

TEST_F(LoaderE2E, EveryProgramPrintsItsVersionOnOneLine) {
  std::vector<std::pair<std::string, std::string>> programs = {
      {kLoader, "varnel-loader"}, {kDevSim, "varnel-devsim"}, {VARNEL_IMAGE_PATH, "varnel-image"}};
#ifdef VARNEL_DIALOG_PATH
  programs.emplace_back(VARNEL_DIALOG_PATH, "VarnelFlashLoader");  // no display needed
#endif
  for (const auto& [path, name] : programs) {
    LoaderRun run = Load({"--version"}, path);
    EXPECT_EQ(run.Status, 0) << name;
    EXPECT_EQ(run.Out, name + " (Varnel Flash Loader) " VARNEL_PROJECT_VERSION "\n");
    EXPECT_EQ(run.Err, "") << name;
  }
}

TEST_F(LoaderE2E, HelpAndPortList) {
  LoaderRun help = Load({"--help"});
  EXPECT_EQ(help.Status, 0);
  // The option reference comes from the language's table: every command with its words.
  EXPECT_NE(help.Out.find("  -d        download a firmware file into the map's pages\n"
                          "      --fn FILE           the file to download (.hex, .s19, .bin)\n"),
            std::string::npos)
      << help.Out;
  EXPECT_NE(help.Out.find("Examples:"), std::string::npos);
  LoaderRun ports = Load({"--list-ports"});
  EXPECT_EQ(ports.Status, 0);
  EXPECT_FALSE(ports.Out.empty());
  // A table with no device says "No Ports"; a device is listed by number and path.
  ::setenv("VARNEL_PORTS", "", 1);
  LoaderRun none = Load({"--list-ports"});
  DevSim& sim = StartSim();
  ::setenv("VARNEL_PORTS", sim.Slave().c_str(), 1);
  LoaderRun one = Load({"--list-ports"});
  LoaderRun oneJson = Load({"--list-ports", "--json"});
  ::setenv("VARNEL_PORTS", "", 1);
  LoaderRun noneJson = Load({"--list-ports", "--json"});
  ::unsetenv("VARNEL_PORTS");
  EXPECT_EQ(none.Out, "No Ports\n");
  EXPECT_EQ(one.Out, "COM1   " + sim.Slave() + "\n");
  // The same table as JSON; a pty has no USB adapter behind it.
  EXPECT_EQ(oneJson.Status, 0);
  EXPECT_EQ(oneJson.Out, "[{\"name\":\"COM1\",\"number\":1,\"path\":\"" + sim.Slave() +
                             "\",\"usb_id\":null,\"product\":null,\"serial\":null,"
                             "\"by_id\":null,\"latency_timer_ms\":null}]\n");
  EXPECT_EQ(noneJson.Out, "[]\n");
}

// The wire as the simulator's trace shows it: one entry per line, "H> 7F" or "D> 79 1F".
std::vector<std::string> Wire(const std::string& tracePath) {
  std::vector<std::string> wire;
  std::istringstream lines(Slurp(tracePath));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at =
        line.find(" H> ") != std::string::npos ? line.find(" H> ") : line.find(" D> ");
    if (at != std::string::npos) wire.push_back(line.substr(at + 1));
  }
  return wire;
}

TEST_F(LoaderE2E, RunsInARowWithoutAResetFindTheBootloaderAgain) {
  // A board without reset wiring: the bootloader stays active from one run to the next.
  DevSim& sim = StartSim();
  for (int i = 0; i < 3; ++i) {
    LoaderRun run = Load(Connect(sim.Slave()));
    ASSERT_EQ(run.Status, 0) << "run " << i << "\n" << run.Err;
  }
  LoaderRun upload = Load(Join(Connect(sim.Slave()), {"-u", "--fn", File("u.bin")}));
  ASSERT_EQ(upload.Status, 0) << upload.Err;
  sim.Stop();
  const std::vector<std::string> wire = Wire(File("sim0.trace"));
  std::vector<std::size_t> starts;  // where each run's activation begins
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == "H> 7F" && (i == 0 || wire[i - 1] != "H> 7F")) starts.push_back(i);
  }
  ASSERT_EQ(starts.size(), 4u);
  // A fresh device: one exchange, as always.
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 3),
            (std::vector<std::string>{"H> 7F", "D> 79", "H> 00 FF"}));
  // An active one: the first 0x7F goes unanswered, the second completes a refused command.
  for (std::size_t k = 1; k < starts.size(); ++k) {
    const auto at = wire.begin() + static_cast<std::ptrdiff_t>(starts[k]);
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"H> 7F", "H> 7F", "D> 1F", "H> 00 FF"}))
        << "run " << k;
  }
}

TEST_F(LoaderE2E, ALongMassEraseIsAwaitedAndADeadDeviceStillEndsTheErase) {
  // An F4 with 1 MB erases everything in 8 s, longer than the run's time-out of 5 s.
  const Pieces pieces = {{0x08000000, Pattern(0x400, 5)}, {0x080E0000, Pattern(0x100, 6)}};
  const std::string file = File("app.hex");
  SaveImage(file, pieces);
  DevSim& sim = StartSim({"--pid", "413", "--flash-timing"});
  const auto started = std::chrono::steady_clock::now();
  LoaderRun run =
      Load(Join(Connect(sim.Slave(), "STM32F4_1024K"), {"-e", "--all", "-d", "--fn", file, "--v"}));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(run.Status, 0) << run.Err;
  RecordProperty("long_erase_run_seconds", std::to_string(seconds));
  std::printf("long erase run: %.2f s\n", seconds);
  const std::string flash = StopAndDump(0);
  ASSERT_EQ(flash.size(), 1024u * 1024u);
  for (const auto& [address, data] : pieces) {
    EXPECT_TRUE(
        std::equal(data.begin(), data.end(),
                   reinterpret_cast<const uint8_t*>(flash.data()) + (address - kFlashBase)));
  }

  // A device that stops answering at the erase: the wait ends (2 s for the sector plus T) and
  // the run ends with the erase message, in the class of a device that does not answer.
  DevSim& dead = StartSim({"--pid", "413", "--fault", "silence:44:1:2"});
  LoaderRun erase = Load({"-c", "--pn", dead.Slave(), "--br", "115200", "--to", "1000", "-i",
                          "STM32F4_1024K", "-e", "--sec", "1", "5"});
  EXPECT_EQ(erase.Status, 5);
  EXPECT_NE(erase.Err.find("Error: Erase failed.\n"), std::string::npos) << erase.Err;
  EXPECT_EQ(CauseLine(erase.Err),
            "EXTENDED ERASE (0x44): time-out waiting for the acknowledge of the erase (0 of 1 "
            "bytes) after waiting 3000 ms for the erase");
}

TEST_F(LoaderE2E, ALineThatClosesIsNamedAsTheCause) {
  const std::string file = File("app.hex");
  SaveImage(file, {{0x08000000, Pattern(0x1000, 7)}});
  DevSim& sim = StartSim({"--fault", "disconnect:400"});
  LoaderRun run = Load(Join(Connect(sim.Slave()), {"-d", "--fn", file}));
  EXPECT_EQ(run.Status, 8);
  EXPECT_NE(run.Err.find("Error: The flash may be read protected.\n"), std::string::npos)
      << run.Err;
  EXPECT_NE(CauseLine(run.Err).find("the line failed (closed?)"), std::string::npos) << run.Err;
}

TEST_F(LoaderE2E, AnOddTailAtTheVeryEndOfFlashIsWritten) {
  // Five bytes at 0x0807FFFB: the last byte of the piece is the last byte of the flash.
  const Pieces pieces = {{0x0807FFFB, {0x11, 0x22, 0x33, 0x44, 0x55}}};
  const std::string file = File("tail.hex");
  SaveImage(file, pieces);
  DevSim& sim = StartSim();
  LoaderRun run = Load(Join(Connect(sim.Slave()), {"-e", "--all", "-d", "--fn", file, "--v"}));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(StopAndDump(0) == ExpectedFlash(pieces)) << "flash differs from the image";
}

}  // namespace
}  // namespace varnel::e2e

namespace varnel::e2e {
namespace {

// Rates without a termios constant go through termios2; the simulator reads the rate the host set
// on the pty (its trace notes it), paces at it, and garbles every byte above its --max-baud, as a
// device that cannot follow. The loader then fails with its message and the cause, never flashes
// at a rate other than the one asked.
TEST_F(LoaderE2E, AnyRateReachesTheDeviceAndARateItCannotFollowFails) {
  const std::string file = File("app.hex");
  SaveImage(file, {{0x08000000, Pattern(0x400, 5)}});
  struct Case {
    const char* Baud;
    int Status;
    const char* Output;  // a part of stderr
  } cases[] = {
      {"256000", 0, "Load completed successfully."},
      {"76800", 0, "Load completed successfully."},
      {"460800", 5, "Error: No response from the target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Baud);
    DevSim& sim = StartSim({"--max-baud", "300000", "--baud", "line"});
    std::vector<std::string> words = DialogWords(sim.Slave(), file);
    words[4] = c.Baud;  // --br
    LoaderRun run = Load(words);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Output), std::string::npos) << run.Err;
    const size_t index = sims_.size() - 1;
    StopAndDump(index);
    const std::string trace = Slurp(File("sim" + std::to_string(index) + ".trace"));
    EXPECT_NE(trace.find(std::string("# host line ") + c.Baud + " baud"), std::string::npos);
    if (c.Status != 0) {
      EXPECT_NE(CauseLine(run.Err).find("activation (0x7F)"), std::string::npos) << run.Err;
    }
  }
}

// "-c ... --wait S": a board plugged in after the command started (the simulator's link made
// later) is opened once it appears; without it the open fails at once.
TEST_F(LoaderE2E, WaitOpensAPortThatAppearsLater) {
  DevSim& sim = StartSim();
  const std::string later = File("ttyUSB-later");
  LoaderProcess waiting(kLoader, Join({"-c", "--pn", later, "--wait", "10"}, {"-i", kTarget}), dir_,
                        "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  fs::create_symlink(sim.Slave(), later);
  LoaderRun run = waiting.Finish();
  EXPECT_EQ(run.Status, 0) << run.Err;

  LoaderRun absent = Load({"-c", "--pn", File("never"), "--wait", "0.3", "-i", kTarget});
  EXPECT_EQ(absent.Status, 4);  // the port class
  EXPECT_NE(absent.Err.find("Cannot open the com port"), std::string::npos) << absent.Err;
  EXPECT_NE(CauseLine(absent.Err).find("No such file"), std::string::npos) << absent.Err;
}

}  // namespace
}  // namespace varnel::e2e
