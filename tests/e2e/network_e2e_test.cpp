// varnel-loader over network ports: against varnel-devsim serving RFC 2217 and raw TCP itself, and
// against Debian's ser2net in front of a varnel-devsim pty (the real server of a production line).
// Images full of 0xFF (telnet's IAC) cross both directions; a relay cuts a connection mid-write or
// puts it on IPv6; python3-serial's RFC 2217 client drives the simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/load_command.h"
#include "image/image.h"
#include "link/port_lock.h"
#include "processes.h"
#include "tests/support/tcp_proxy.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr const char* kLineShim = VARNEL_LINE_SHIM_PATH;
constexpr const char* kSer2net = VARNEL_SER2NET_PATH;
constexpr const char* kSystemPython = VARNEL_SYSTEM_PYTHON;
constexpr const char* kFlashBaseHex = "08000000";
constexpr const char* kTarget = "STM32_High-density_512K";
constexpr size_t kFlashSize = 512 * 1024;

// The dialog's vector after word 0, as the dialog builds it.
std::vector<std::string> DialogWords(const std::string& port, const std::string& file) {
  const std::vector<std::string> words = BuildLoadCommand(port, file);
  return {words.begin() + 1, words.end()};
}

// The control-line changes of the dialog's vector, as a line records them (changes only): the
// open raises both, then reset into the bootloader, work, reset into the application.
const std::vector<std::string> kDialogLineChanges = {"DTR 1", "RTS 1", "RTS 0", "RTS 1",
                                                     "RTS 0", "DTR 0", "RTS 1"};

std::string CauseLine(const std::string& err) {
  const std::string tag = "\nCause: ";
  const size_t at = err.find(tag);
  if (at == std::string::npos) return {};
  const size_t from = at + tag.size();
  return err.substr(from, err.find('\n', from) - from);
}

// A raw image at the flash base, as a .bin the loader places with --a.
std::string SaveBin(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path.string();
}

// 0xFF where telnet is most easily fooled: whole blocks of it (kept from being blank by their
// last byte), IAC followed by every command byte, escapes of the com-port option (IAC SB 44 ...
// IAC SE), and a random stretch.
Bytes IacHeavyImage() {
  Bytes data;
  for (int block = 0; block < 8; ++block) {
    Bytes ff(256, 0xFF);
    ff.back() = static_cast<uint8_t>(block);
    data.insert(data.end(), ff.begin(), ff.end());
  }
  for (int command = 236; command <= 255; ++command) {
    for (int i = 0; i < 64; ++i) {
      data.push_back(0xFF);
      data.push_back(static_cast<uint8_t>(command));
    }
  }
  const Bytes escape = {0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0, 0xFF, 0xFF};
  for (int i = 0; i < 300; ++i) data.insert(data.end(), escape.begin(), escape.end());
  uint32_t x = 0x12345678;
  for (int i = 0; i < 16 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back((x >> 16) % 3 == 0 ? 0xFF : static_cast<uint8_t>(x >> 24));
  }
  data.resize((data.size() + 3) / 4 * 4, 0x00);
  return data;
}

std::string ExpectedFlash(const Bytes& data) {
  std::string flash(kFlashSize, '\xFF');
  std::copy(data.begin(), data.end(), flash.begin());
  return flash;
}

std::vector<std::string> Lines(const fs::path& file, const std::string& prefix = "") {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// A free TCP port of 127.0.0.1 for a server that wants its port named in advance.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port (from /proc/net/tcp, without connecting).
bool Listening(uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Debian's ser2net with an RFC 2217 accepter on 127.0.0.1 in front of a pty. The pty line shim
// lets its modem-line and parity calls act as on a UART and records the line changes.
class Ser2net {
 public:
  Ser2net(const fs::path& dir, const std::string& pty, const std::string& frame = "115200e81")
      : lineLog_(dir / "ser2net.lines") {
    fs::remove(lineLog_);
    port_ = FreePort();
    const fs::path config = dir / "ser2net.yaml";
    std::ofstream(config) << "connection: &station\n"
                          << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                          << "    connector: serialdev," << pty << "," << frame << ",local\n"
                          << "    options:\n      kickolduser: true\n";
    const int err = ::open((dir / "ser2net.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err, STDERR_FILENO);
      ::dup2(err, STDOUT_FILENO);
      ::setenv("LD_PRELOAD", kLineShim, 1);
      ::setenv("VARNEL_LINE_LOG", lineLog_.c_str(), 1);
      const std::string pidFile = (dir / "ser2net.pid").string();
      ::execl(kSer2net, kSer2net, "-n", "-d", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err);
    for (int i = 0; i < 500 && !Listening(port_); ++i) ::usleep(10000);
  }
  ~Ser2net() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait(pid_);
    }
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool Ready() const { return Listening(port_); }
  uint16_t Port() const { return port_; }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> LineChanges() const { return Lines(lineLog_); }

 private:
  fs::path lineLog_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

class NetworkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    dir_ = fs::temp_directory_path() /
           ("varnel-net-" +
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

  // A simulated device; its first line (a pty path or a URL) is Slave().
  DevSim& StartSim(std::vector<std::string> options = {}) {
    const std::string tag = "sim" + std::to_string(sims_.size());
    options.push_back("--dump");
    options.push_back(File(tag + ".flash"));
    sims_.push_back(std::make_unique<DevSim>(kDevSim, options, File(tag + ".trace")));
    EXPECT_FALSE(sims_.back()->Slave().empty()) << "varnel-devsim did not start";
    return *sims_.back();
  }
  std::string StopAndDump(size_t sim) {
    EXPECT_EQ(sims_.at(sim)->Stop(), 0);
    return Slurp(File("sim" + std::to_string(sim) + ".flash"));
  }
  std::vector<std::string> TraceNotes(size_t sim) {
    return Lines(File("sim" + std::to_string(sim) + ".trace"), "# ");
  }

  LoaderRun Load(const std::vector<std::string>& args) {
    LoaderProcess process(kLoader, args, dir_, "loader" + std::to_string(runs_++));
    return process.Finish();
  }

  // A .bin download of `data` at the flash base in the dialog's vector (the file after --fn).
  std::vector<std::string> DialogBinWords(const std::string& port, const Bytes& data) {
    std::vector<std::string> words = DialogWords(port, SaveBin(dir_ / "image.bin", data));
    words.insert(words.begin() + 22, {"--a", kFlashBaseHex});
    return words;
  }

  fs::path dir_;
  std::vector<std::unique_ptr<DevSim>> sims_;
  unsigned runs_ = 0;
};

// The line changes ser2net made for the run: exactly the vector's, in order. When the loader's
// connection closes, ser2net may drop the lines of the port as well; those come after.
void ExpectDialogLineChanges(const std::vector<std::string>& changes) {
  ASSERT_GE(changes.size(), kDialogLineChanges.size());
  EXPECT_EQ(std::vector<std::string>(
                changes.begin(),
                changes.begin() + static_cast<std::ptrdiff_t>(kDialogLineChanges.size())),
            kDialogLineChanges);
  for (size_t i = kDialogLineChanges.size(); i < changes.size(); ++i) {
    EXPECT_TRUE(changes[i] == "RTS 0" || changes[i] == "DTR 0") << changes[i];
  }
}

// "-c --reset dialog" makes exactly the dialog's line changes, in the dialog's order, and leaves
// the board running its application; "--reset inverted" makes the same changes with both lines
// inverted (--identify takes it too): on the simulator, wired as the dialog assumes, that holds
// the board in reset, so nothing answers and the restart is not reached.
TEST_F(NetworkE2E, NamedResetSequencesDriveTheLinesAsTheDialogDoes) {
  const Bytes image = IacHeavyImage();
  const std::string file = SaveBin(dir_ / "image.bin", image);
  DevSim& dialog = StartSim({"--rfc2217", "0"});
  ASSERT_EQ(Load(DialogBinWords(dialog.Slave(), image)).Status, 0);
  DevSim& named = StartSim({"--rfc2217", "0"});
  const LoaderRun run =
      Load({"-c", "--pn", named.Slave(), "--br", "115200", "--reset", "dialog", "-i", kTarget, "-e",
            "--all", "-d", "--fn", file, "--a", kFlashBaseHex, "--v"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  DevSim& inverted = StartSim({"--rfc2217", "0"});
  const LoaderRun identify = Load({"--identify", "--pn", inverted.Slave(), "--reset", "inverted"});
  EXPECT_EQ(identify.Status, 1) << identify.Err;
  EXPECT_NE(identify.Err.find("No response from the target"), std::string::npos) << identify.Err;
  EXPECT_EQ(StopAndDump(1), StopAndDump(0));
  StopAndDump(2);
  const auto lineNotes = [this](size_t sim) {
    std::vector<std::string> lines;
    for (const std::string& note : TraceNotes(sim)) {
      if (note.rfind("RTS ", 0) == 0 || note.rfind("DTR ", 0) == 0) lines.push_back(note);
    }
    return lines;
  };
  EXPECT_EQ(lineNotes(1), lineNotes(0));
  EXPECT_EQ(lineNotes(1), (std::vector<std::string>{"DTR 1", "RTS 1", "RTS 1", "RTS 0", "DTR 1",
                                                    "RTS 1", "RTS 0", "DTR 0", "RTS 1"}));
  // Inverted: the open leaves both lines low, then every change is the opposite of the dialog's.
  EXPECT_EQ(lineNotes(2),
            (std::vector<std::string>{"DTR 0", "RTS 0", "RTS 0", "RTS 1", "DTR 0", "RTS 0"}));
}

TEST_F(NetworkE2E, DialogVectorOverRfc2217DrivesTheSimulatorsResetWiring) {
  const Bytes image = IacHeavyImage();
  DevSim& sim = StartSim({"--rfc2217", "0"});
  ASSERT_EQ(sim.Slave().rfind("rfc2217://127.0.0.1:", 0), 0u) << sim.Slave();
  LoaderRun run = Load(DialogBinWords(sim.Slave(), image));
  ASSERT_EQ(run.Status, 0) << run.Err;

  // The vector left the device running its application: without a reset it ignores the
  // activation byte; with the dialog's reset it is back in the bootloader.
  LoaderRun again = Load({"-c", "--pn", sim.Slave(), "--co", "ON", "-i", kTarget});
  EXPECT_EQ(again.Status, 5);  // the no-answer class
  EXPECT_NE(again.Err.find("No response from the target"), std::string::npos) << again.Err;
  LoaderRun reset = Load({"-c", "--pn", sim.Slave(), "--co", "ON", "-Rts", "--Lo", "-Dtr", "--Hi",
                          "-Rts", "--Hi", "-i", kTarget});
  EXPECT_EQ(reset.Status, 0) << reset.Err;

  EXPECT_EQ(StopAndDump(0), ExpectedFlash(image));
  std::vector<std::string> lines;
  for (const std::string& note : TraceNotes(0)) {
    if (note.rfind("RTS ", 0) == 0 || note.rfind("DTR ", 0) == 0) lines.push_back(note);
  }
  // Every request reaches the model, changes or not: open (DTR, RTS), the vector's six words;
  // then the second run's open, and the third's open and its three words.
  const std::vector<std::string> expected = {"DTR 1", "RTS 1", "RTS 1", "RTS 0", "DTR 1", "RTS 1",
                                             "RTS 0", "DTR 0", "RTS 1", "DTR 1", "RTS 1", "DTR 1",
                                             "RTS 1", "RTS 0", "DTR 1", "RTS 1"};
  EXPECT_EQ(lines, expected);
}

// A host that holds the simulator's port never stalls the next one: an idle host gives way, an
// active one has the next host turned away at once with the reason, and a host that floods a
// subnegotiation is dropped. The loader's run after that tells which happened.
TEST_F(NetworkE2E, TheSimulatorNeverLeavesASecondHostWaiting) {
  struct Case {
    const char* Name;
    Bytes Each;         // what the first host sends over and over; empty: nothing
    bool UntilDropped;  // sends without pause until the simulator closes the connection
    bool Served;        // whether the loader's run that follows gets the device
  };
  const Bytes nop = {255, 241};
  Bytes endlessSub = {255, 250, 44};
  endlessSub.resize(4096, 'x');
  const Case cases[] = {
      {"an idle host gives way", {}, false, true},
      {"an active host keeps the device", nop, false, false},
      {"a host flooding a subnegotiation is dropped", endlessSub, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DevSim& sim = StartSim({"--rfc2217", "0"});
    const std::string url = sim.Slave();
    const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::atomic<bool> stop{false};
    std::thread talker([&] {
      while (!c.Each.empty() && !stop) {
        if (send(first, c.Each.data(), c.Each.size(), MSG_NOSIGNAL) < 0) return;
        if (!c.UntilDropped) usleep(50 * 1000);
      }
    });
    if (c.UntilDropped) {
      talker.join();  // ends when the simulator has closed the connection
    } else if (c.Each.empty()) {
      usleep(1500 * 1000);  // longer than the simulator's idle limit (1 s)
    }
    const LoaderRun run = Load({"-c", "--pn", url, "--co", "ON", "-Rts", "--Lo", "-Dtr", "--Hi",
                                "-Rts", "--Hi", "-i", kTarget});
    stop = true;
    if (talker.joinable()) talker.join();
    close(first);
    if (c.Served) {
      EXPECT_EQ(run.Status, 0) << run.Err;
    } else {
      EXPECT_NE(run.Status, 0);
      EXPECT_EQ(CauseLine(run.Err),
                url + ": connection closed by " + url.substr(std::string("rfc2217://").size()) +
                    " during the telnet negotiation; the server said \"varnel-devsim: busy, "
                    "another host is connected and active; try again when it is done\"")
          << run.Err;
    }
    StopAndDump(static_cast<size_t>(&c - cases));  // one simulator per case
  }
}

TEST_F(NetworkE2E, RawSocketFlashesWithTheServersSettings) {
  const Bytes image = IacHeavyImage();
  DevSim& sim = StartSim({"--tcp", "0"});
  ASSERT_EQ(sim.Slave().rfind("socket://127.0.0.1:", 0), 0u) << sim.Slave();
  LoaderRun run = Load({"-c", "--pn", sim.Slave(), "-i", kTarget, "-e", "--all", "-d", "--fn",
                        SaveBin(dir_ / "image.bin", image), "--a", kFlashBaseHex, "--v"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(StopAndDump(0), ExpectedFlash(image));
}

TEST_F(NetworkE2E, Ser2netCarriesTheDialogsJobAndImagesFullOfIac) {
  ASSERT_TRUE(fs::exists(kSer2net)) << kSer2net << " is missing: varnel.sh installs ser2net";
  struct Case {
    const char* Name;
    Bytes Image;
  };
  const Case cases[] = {{"IAC-heavy image", IacHeavyImage()}, {"0xFF blocks only", [] {
                                                                 Bytes ff(8 * 1024, 0xFF);
                                                                 for (size_t i = 255; i < ff.size();
                                                                      i += 256)
                                                                   ff[i] = 0xFE;
                                                                 return ff;
                                                               }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t sim = sims_.size();
    DevSim& device = StartSim();
    Ser2net server(dir_, device.Slave());
    ASSERT_TRUE(server.Ready()) << Slurp(dir_ / "ser2net.err");
    const auto start = std::chrono::steady_clock::now();
    LoaderRun run = Load(DialogBinWords(server.Url(), c.Image));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.Status, 0) << run.Err;
    ExpectDialogLineChanges(server.LineChanges());
    EXPECT_EQ(StopAndDump(sim), ExpectedFlash(c.Image));
    const auto iac = std::count(c.Image.begin(), c.Image.end(), uint8_t{0xFF});
    std::cout << "ser2net: " << c.Name << ": " << c.Image.size() << " bytes (" << iac
              << " of them 0xFF) erased, written and verified in " << seconds << " s\n";
  }
}

TEST_F(NetworkE2E, Ser2netDialogJobWithTheSampleFirmware) {
  ASSERT_TRUE(fs::exists(kSer2net)) << kSer2net << " is missing: varnel.sh installs ser2net";
  DevSim& device = StartSim();
  Ser2net server(dir_, device.Slave());
  ASSERT_TRUE(server.Ready()) << Slurp(dir_ / "ser2net.err");
  const std::string hex = VARNEL_SAMPLE_FIRMWARE;
  LoaderRun run = Load(DialogWords(server.Url(), hex));
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Err.find("Load completed successfully."), std::string::npos);
  ExpectDialogLineChanges(server.LineChanges());
  // The dump holds the firmware as the image reader reads the file.
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(OpenImageFile(hex.c_str(), image), ImageOk);
  std::string expected(kFlashSize, '\xFF');
  int count = 0;
  ASSERT_EQ(GetImageElementCount(image.get(), &count), ImageOk);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    const CMyImage::View view = image->ElementView(i);
    std::copy(view.Data, view.Data + view.Size, expected.begin() + (view.Address - 0x08000000));
  }
  EXPECT_EQ(StopAndDump(0), expected);
}

TEST_F(NetworkE2E, ADroppedConnectionEndsTheRunWithItsCause) {
  ASSERT_TRUE(fs::exists(kSer2net)) << kSer2net << " is missing: varnel.sh installs ser2net";
  DevSim& device = StartSim();
  Ser2net server(dir_, device.Slave());
  ASSERT_TRUE(server.Ready()) << Slurp(dir_ / "ser2net.err");
  // About 6 KB into the download of 24 KB.
  test::TcpProxy relay(server.Port(), {8000, {}, false});
  ASSERT_NE(relay.Port(), 0);
  const std::string where = "127.0.0.1:" + std::to_string(relay.Port());
  LoaderRun run = Load(DialogBinWords("rfc2217://" + where, Bytes(24 * 1024, 0x5A)));
  EXPECT_TRUE(relay.Cut());
  EXPECT_EQ(run.Status, 8);  // the write/verify class
  EXPECT_NE(run.Err.find("Error: "), std::string::npos) << run.Err;
  const std::string cause = CauseLine(run.Err);
  EXPECT_NE(cause.find("connection closed by " + where), std::string::npos) << run.Err;
  EXPECT_NE(cause.find("WRITE MEMORY"), std::string::npos) << run.Err;
}

TEST_F(NetworkE2E, RefusedConnectionAndBadNamesTouchNoDevice) {
  // A listener that counts connections stands where the names point.
  DevSim& device = StartSim({"--rfc2217", "0"});
  test::TcpProxy listener(static_cast<uint16_t>(std::stoi(device.Slave().substr(20))), {});
  const std::string port = std::to_string(listener.Port());
  struct Case {
    std::string Name;
    std::string Error;
  };
  const Case cases[] = {
      {"rfc2217://127.0.0.1:0", "Error: Bad parameter [rfc2217://127.0.0.1:0]."},
      {"rfc2217://127.0.0.1:65536", "Error: Bad parameter [rfc2217://127.0.0.1:65536]."},
      {"rfc2217://127.0.0.1:" + port + "/x",
       "Error: Bad parameter [rfc2217://127.0.0.1:" + port + "/x]."},
      {"telnet://127.0.0.1:" + port, "Error: Bad parameter [telnet://127.0.0.1:" + port + "]."},
      {"rfc2217://[::1:" + port, "Error: Bad parameter [rfc2217://[::1:" + port + "]."},
      {"rfc2217://:" + port, "Error: Bad parameter [rfc2217://:" + port + "]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoaderRun run = Load({"-c", "--pn", c.Name, "--co", "ON", "-i", kTarget});
    EXPECT_EQ(run.Status, 3);  // the usage class
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
  }
  EXPECT_EQ(listener.Connections(), 0u);

  // The port's lock file held by another running process (this test's): named, not connected.
  const std::string held = "rfc2217://127.0.0.1:" + port;
  const std::string lockFile = PortLockFile(held);
  ASSERT_FALSE(lockFile.empty());
  std::ofstream(lockFile) << std::setw(10) << ::getpid() << "\n";
  LoaderRun locked = Load({"-c", "--pn", held, "-i", kTarget});
  std::filesystem::remove(lockFile);
  EXPECT_EQ(locked.Status, 4);  // the port class
  EXPECT_EQ(CauseLine(locked.Err)
                .rfind(held + ": in use by process " + std::to_string(::getpid()) + " (", 0),
            0u)
      << locked.Err;
  EXPECT_EQ(listener.Connections(), 0u);

  const uint16_t closed = FreePort();
  const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(closed);
  LoaderRun run = Load({"-c", "--pn", refused, "-i", kTarget});
  EXPECT_EQ(run.Status, 4);  // the port class
  EXPECT_NE(run.Err.find("Error: Cannot open the com port"), std::string::npos) << run.Err;
  EXPECT_EQ(CauseLine(run.Err), refused + ": Connection refused");
}

TEST_F(NetworkE2E, Ipv6AndHostNamesReachTheSameDevice) {
  const Bytes image(4096, 0xA5);
  DevSim& sim = StartSim({"--rfc2217", "0"});
  const auto simPort = static_cast<uint16_t>(std::stoi(sim.Slave().substr(20)));
  test::TcpProxy v6(simPort, {0, {}, true});
  ASSERT_NE(v6.Port(), 0) << "no IPv6 loopback";
  LoaderRun viaV6 = Load(DialogBinWords("rfc2217://[::1]:" + std::to_string(v6.Port()), image));
  ASSERT_EQ(viaV6.Status, 0) << viaV6.Err;
  EXPECT_EQ(v6.Connections(), 1u);
  LoaderRun byName = Load(DialogBinWords("rfc2217://localhost:" + std::to_string(simPort), image));
  ASSERT_EQ(byName.Status, 0) << byName.Err;
  EXPECT_EQ(StopAndDump(0), ExpectedFlash(image));
}

TEST_F(NetworkE2E, PythonSerialsRfc2217ClientDrivesTheSimulator) {
  ASSERT_TRUE(fs::exists(kSystemPython)) << kSystemPython << " is missing";
  DevSim& sim = StartSim({"--rfc2217", "0", "--pid", "414"});
  LoaderProcess client(kSystemPython, {VARNEL_PYSERIAL_CLIENT, sim.Slave()}, dir_, "pyserial");
  LoaderRun run = client.Finish();
  ASSERT_EQ(run.Status, 0) << run.Err << run.Out;
  const std::string expected =
      "activate 79\n"
      "get-id 7901041479\n"
      "write 797979\n"
      "read 7979795aff00ffffffffff\n"
      "application \n";
  EXPECT_EQ(run.Out, expected) << run.Err;
  std::string flash = StopAndDump(0);
  EXPECT_EQ(flash.substr(0, 4), std::string("\x5A\xFF\x00\xFF", 4));
}

}  // namespace
}  // namespace varnel::e2e
