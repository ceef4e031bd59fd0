// The pty program. The model answers at once; this loop decides when each answer byte reaches the
// host: with --baud every byte takes an 11-bit frame on its wire (the host's bytes too, so an
// answer cannot start before the host's last byte has fully arrived), flash operations add the
// model's times, and --latency-us adds a fixed delay to every answer.
//
// The rate the host set on the line (pty_wire.h reads it from the pty): --baud line paces at it,
// and --max-baud garbles every byte above its limit, as a device that cannot follow such a line.
//
// The program keeps a descriptor of the slave open itself, so a host that closes the port (the
// loader does so after every run) does not hang up the master, and the next run finds the device
// where it left it.
#include "sim/pty_runner.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

#include "sim/burst_queue.h"
#include "sim/flash_files.h"
#include "sim/host_wire.h"
#include "sim/pacer.h"
#include "sim/pty_wire.h"

namespace varnel::sim {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t resetRequested = 0;

void OnSignal(int) {
  stopRequested = 1;
}
void OnReset(int) {
  resetRequested = 1;
}

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

class Trace {
 public:
  explicit Trace(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
    start_ = NowNs();
  }
  ~Trace() {
    if (file_) std::fclose(file_);
  }
  bool Failed(const std::string& path) const { return !path.empty() && !file_; }
  void Log(const char* direction, const uint8_t* data, size_t count) {
    if (!file_ || count == 0) return;
    const uint64_t t = NowNs() - start_;
    std::fprintf(file_, "%llu.%06llu %s", static_cast<unsigned long long>(t / 1000000000ull),
                 static_cast<unsigned long long>(t / 1000 % 1000000), direction);
    for (size_t i = 0; i < count; ++i) std::fprintf(file_, " %02X", data[i]);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  void Note(const char* text) {
    if (!file_) return;
    std::fprintf(file_, "# %s\n", text);
    std::fflush(file_);
  }
  // A command code the bootloader took in, with its name.
  void Command(uint8_t code) {
    if (!file_) return;
    std::fprintf(file_, "# command %02X %s\n", code, CommandName(code));
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  uint64_t start_ = 0;
};

// SIGTERM and SIGINT (stop) and SIGUSR1 (reset) are caught and blocked everywhere but inside
// ppoll, so no system call elsewhere is cut short; the previous mask comes back at the end (the
// handlers stay: they only set flags). SIGPIPE is ignored.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // SIGUSR1 stands in for the reset wiring a pty cannot carry: a reset with BOOT0 high.
    sa.sa_handler = OnReset;
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
    duringPoll_ = previous_;
    sigdelset(&duringPoll_, SIGTERM);
    sigdelset(&duringPoll_, SIGINT);
    sigdelset(&duringPoll_, SIGUSR1);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  // The mask ppoll waits with.
  const sigset_t* DuringPoll() const { return &duringPoll_; }

 private:
  sigset_t previous_{};
  sigset_t duringPoll_{};
};

// The serve loop: the host's bytes go to the device as they come; the device's answers wait in
// `pending_` until the pacer says they have reached the host, and go out a burst at a time.
class ServeLoop {
 public:
  ServeLoop(Device& device, Trace& trace, HostWire& wire, const ProgramOptions& options)
      : device_(device),
        trace_(trace),
        wire_(wire),
        options_(options),
        pacer_(options.Baud, options.LatencyUs * 1000) {
    // A network host's RTS and DTR reach the reset wiring as the in-process line's do.
    TelnetServer::Events events;
    events.Rts = [this](bool raised) { SetLine(true, raised); };
    events.Dtr = [this](bool raised) { SetLine(false, raised); };
    events.PurgeReceived = [this] { pending_.Clear(); };
    wire_.SetEvents(events);
  }

  // Serves until a stop signal, a poll failure or an injected disconnect; true for a disconnect.
  bool Run(const sigset_t* duringPoll) {
    while (!stopRequested) {
      const uint64_t now = NowNs();
      FollowPresence(now);
      RunCore(now);
      SendDue(now);
      pollfd pfd[2] = {{wire_.Fd(), POLLIN, 0}, {wire_.WaitingFd(), POLLIN, 0}};
      const int r = Wait(pfd, now, duringPoll);
      if (resetRequested) Reset();
      if (r < 0) {
        if (errno == EINTR) continue;
        std::cerr << "varnel-devsim: poll: " << std::strerror(errno) << "\n";
        return false;
      }
      if (r == 0) continue;
      if ((pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ReadHost() &&
          device_.Disconnected()) {
        return true;
      }
      if ((pfd[1].revents & POLLIN) != 0) wire_.TakeWaiting();
    }
    return false;
  }

 private:
  // Sends every burst whose time has come, in one write.
  void SendDue(uint64_t now) {
    const size_t due = pending_.Due(now, buffer_.data(), buffer_.size());
    if (due == 0) return;
    const ssize_t n = wire_.Write(buffer_.data(), due);
    if (n > 0) {
      trace_.Log("D>", buffer_.data(), static_cast<size_t>(n));
      pending_.Drop(static_cast<size_t>(n));
    }
  }

  // Waits for the host's bytes, for room to send a due byte, or for the next byte's time.
  // pfd[1] is the wire's second descriptor; poll skips it when it is -1.
  int Wait(pollfd (&pfd)[2], uint64_t now, const sigset_t* duringPoll) {
    const uint64_t writeAt = pending_.WriteNs(buffer_.size());
    const bool waitingToSend = !pending_.Empty() && writeAt <= now;
    if (waitingToSend) pfd[0].events |= POLLOUT;
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (!pending_.Empty() && !waitingToSend) {
      const uint64_t wait =
          std::min(writeAt - now, device_.CoreRunning() ? kCoreTurnNs : UINT64_MAX);
      timeout.tv_sec = static_cast<time_t>(wait / 1000000000ull);
      timeout.tv_nsec = static_cast<long>(wait % 1000000000ull);
      timeoutPtr = &timeout;
    } else if (device_.CoreRunning() && !waitingToSend) {
      timeout.tv_nsec = static_cast<long>(kCoreTurnNs);
      timeoutPtr = &timeout;
    }
    // The presence file is read again after a turn at most kPresenceEveryNs long.
    if (!options_.PresentFile.empty() &&
        (timeoutPtr == nullptr || static_cast<uint64_t>(timeout.tv_sec) * 1000000000ull +
                                          static_cast<uint64_t>(timeout.tv_nsec) >
                                      kPresenceEveryNs)) {
      timeout.tv_sec = 0;
      timeout.tv_nsec = static_cast<long>(kPresenceEveryNs);
      timeoutPtr = &timeout;
    }
    return ppoll(pfd, 2, timeoutPtr, duringPoll);
  }

  // The presence line follows the file: on while it holds "1". Each change goes to the trace and
  // to the host.
  void FollowPresence(uint64_t now) {
    if (options_.PresentFile.empty() || now - presenceReadNs_ < kPresenceEveryNs) return;
    presenceReadNs_ = now;
    std::ifstream file(options_.PresentFile);
    char first = 0;
    const bool on = file.get(first) && first == '1';
    if (presenceKnown_ && on == present_) return;
    presenceKnown_ = true;
    present_ = on;
    wire_.SetModemState(on ? options_.PresentLine : uint8_t{0});
    trace_.Note(on ? "present 1" : "present 0");
  }

  // RTS lowered holds the controller in reset: what it had not sent yet is lost.
  void SetLine(bool rts, bool raised) {
    if (rts) {
      device_.SetRts(raised);
      if (!raised) pending_.Clear();
    } else {
      device_.SetDtr(raised);
    }
    trace_.Note(rts ? (raised ? "RTS 1" : "RTS 0") : (raised ? "DTR 1" : "DTR 0"));
  }

  void Reset() {
    resetRequested = 0;
    device_.SetDtr(true);
    device_.SetRts(false);
    device_.SetRts(true);
    pending_.Clear();
    trace_.Note("reset");
    ScheduleAnswers();  // what the device sends of its own after the reset
  }

  // Follows the rate the host set: --baud line paces at it, --max-baud garbles above it. True
  // when the line is too fast for the device.
  bool FollowLineRate() {
    if (!options_.BaudOfLine && options_.MaxBaud == 0) return false;
    const uint32_t rate = wire_.LineRate();
    if (rate != lineRate_) {
      lineRate_ = rate;
      if (options_.BaudOfLine) pacer_.SetBaud(rate);
      const std::string note = "host line " + std::to_string(rate) + " baud" +
                               (TooFast() ? ", above --max-baud: bytes garbled" : "");
      trace_.Note(note.c_str());
    }
    return TooFast();
  }
  bool TooFast() const { return options_.MaxBaud != 0 && lineRate_ > options_.MaxBaud; }

  // Moves the device's answers into the schedule. The bytes of code running on the emulated
  // core have left its USART at their own rate already: they go at once.
  void ScheduleAnswers() {
    pending_.Seal();
    for (;;) {
      const size_t got = device_.TransmitTimed(buffer_.data(), delays_.data(), buffer_.size());
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) {
        const uint8_t byte = TooFast() ? uint8_t{0xFF} : buffer_[i];
        const uint64_t due = device_.CoreRunning() ? NowNs() : pacer_.DeviceByte(delays_[i]);
        pending_.Add(byte, due, pacer_.FrameNs());
      }
    }
  }

  // Code started in RAM runs on the emulated core up to the wall clock, never ahead of it; its
  // USART hears the host at the rate the host set on the line.
  void RunCore(uint64_t now) {
    if (!device_.CoreRunning()) {
      coreSince_ = 0;
      return;
    }
    if (coreSince_ == 0) {
      coreSince_ = now;
      trace_.Note("running the code in RAM");
    }
    device_.SetHostRate(wire_.LineRate());
    // A turn covers at most kCoreTurnNs: on a machine too slow to emulate the core in real time
    // the device falls behind the wall clock instead of running ever longer turns while the
    // host's bytes wait.
    if (now > coreSince_) device_.Advance(std::min(now - coreSince_, kCoreTurnNs));
    coreSince_ = now;
    ScheduleAnswers();
    if (!device_.CoreRunning()) {
      const std::string note = device_.CoreFault().empty()
                                   ? std::string("the code in RAM reset the controller")
                                   : "the core stopped: " + device_.CoreFault();
      trace_.Note(note.c_str());
      if (!device_.CoreFault().empty()) std::cerr << "varnel-devsim: " << note << "\n";
    }
  }

  // Hands the host's bytes to the device and schedules its answers; false when nothing was read.
  bool ReadHost() {
    const ssize_t n = wire_.Read(buffer_.data(), buffer_.size());
    if (n <= 0) return false;
    trace_.Log("H>", buffer_.data(), static_cast<size_t>(n));
    if (FollowLineRate()) std::fill(buffer_.begin(), buffer_.begin() + n, uint8_t{0xFF});
    pacer_.HostBytes(NowNs(), static_cast<size_t>(n));
    device_.Receive(buffer_.data(), static_cast<size_t>(n));
    for (; notedCodes_ < device_.ReceivedCodes().size(); ++notedCodes_) {
      trace_.Command(device_.ReceivedCodes()[notedCodes_]);
    }
    if (device_.Disconnected()) return true;
    ScheduleAnswers();
    return true;
  }

  Device& device_;
  Trace& trace_;
  HostWire& wire_;
  const ProgramOptions& options_;
  uint32_t lineRate_ = 0;   // the host's rate as last read
  uint64_t coreSince_ = 0;  // the wall clock the emulated core has run up to (0: not running)
  static constexpr uint64_t kCoreTurnNs = 500000;  // the core's turns while it runs
  static constexpr uint64_t kPresenceEveryNs = 20000000;
  uint64_t presenceReadNs_ = 0;
  bool presenceKnown_ = false;
  bool present_ = false;
  Pacer pacer_;
  BurstQueue pending_;
  size_t notedCodes_ = 0;  // the device's received codes already in the trace
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4096);
  std::vector<uint64_t> delays_ = std::vector<uint64_t>(4096);
};

}  // namespace

int RunOnPty(const ProgramOptions& options) {
  // A paced answer is due at a precise time: wake for it without the kernel's default timer
  // slack (50 us), which would otherwise make every turn of a timed run late.
  if (options.Baud != 0 || options.BaudOfLine || options.LatencyUs != 0 ||
      options.Device.FlashTiming) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  Device device(options.Device);
  std::string error;
  if (!options.Load.empty() && !LoadFlash(options.Load, device.DeviceMemory(), error)) {
    std::cerr << "varnel-devsim: " << error << "\n";
    return 2;
  }
  Trace trace(options.Trace);
  if (trace.Failed(options.Trace)) {
    std::cerr << "varnel-devsim: cannot write " << options.Trace << "\n";
    return 2;
  }
  bool disconnected = false;
  {
    Pty pty;
    SlaveLink link;
    std::unique_ptr<HostWire> wire;
    if (options.NetworkPort >= 0) {
      wire = ListenOnTcp(static_cast<uint16_t>(options.NetworkPort), options.Telnet, error);
    } else if (pty.Open(error) && link.Create(options.Link, pty.Name(), error)) {
      wire = std::make_unique<PtyWire>(pty);
    }
    if (!wire) {
      std::cerr << "varnel-devsim: " << error << "\n";
      return 2;
    }
    const StopSignals signals;
    std::printf("%s\n", wire->Name().c_str());
    std::fflush(stdout);
    disconnected = ServeLoop(device, trace, *wire, options).Run(signals.DuringPoll());
    if (disconnected) {
      trace.Note("disconnect");
      std::cerr << "varnel-devsim: disconnect after " << device.ReceivedBytes() << " bytes\n";
    }
  }
  WriteDumps(options, device);
  return 0;
}

}  // namespace varnel::sim
