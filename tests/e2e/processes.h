// Running the real programs for the end-to-end tests: varnel-devsim on a pty (its first line of
// output is the slave path), and varnel-loader with its stderr captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace varnel::e2e {

// The port locks of the programs a test starts go to a folder of that test process's own
// (unless the test names one): tests run side by side on one machine must not see each other's
// locks, since a pseudo-terminal's number comes back to another test's device once it is free.
// Programs one test starts share it, so a test of two stations on one port still sees the lock.
inline const bool kPrivateLockFolder = [] {
  if (std::getenv("VARNEL_LOCK_DIR") != nullptr) return false;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("varnel-locks-" + std::to_string(::getpid()));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return ::setenv("VARNEL_LOCK_DIR", folder.c_str(), 1) == 0;
}();

inline pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd,
                   const std::string& cwd = "", int inFd = -1) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (inFd >= 0) ::dup2(inFd, STDIN_FILENO);
    if (outFd >= 0) ::dup2(outFd, STDOUT_FILENO);
    if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

inline int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One simulated device: started by the constructor, stopped (dumps written) by Stop().
class DevSim {
 public:
  // `trace` is the wire trace file the program keeps (Reset() reads its notes).
  DevSim(const std::string& program, std::vector<std::string> options, std::string trace)
      : trace_(std::move(trace)) {
    options.push_back("--trace");
    options.push_back(trace_);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    options.insert(options.begin(), program);
    pid_ = Spawn(options, pipeFds[1], -1);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') slave_ += c;
  }
  ~DevSim() { Stop(); }
  DevSim(const DevSim&) = delete;
  DevSim& operator=(const DevSim&) = delete;

  const std::string& Slave() const { return slave_; }
  pid_t Pid() const { return pid_; }

  // A reset into the bootloader (the wiring a pty cannot carry). Returns once the device has
  // taken it: the program answers a signal only between its polls, so wait for its trace note.
  void Reset() {
    const std::size_t before = Resets();
    ::kill(pid_, SIGUSR1);
    for (int i = 0; i < 2000 && Resets() == before; ++i) ::usleep(5000);
  }

  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    status_ = Wait(pid_);
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return status_;
  }

 private:
  std::size_t Resets() const {
    std::ifstream in(trace_);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
      if (line.find("# reset") != std::string::npos) ++count;
    }
    return count;
  }

  std::string trace_;
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string slave_;
};

struct LoaderRun {
  int Status = -1;
  std::string Err;  // progress, summary and the outcome
  std::string Out;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the loader with its output going to files in `dir`; Finish collects it.
class LoaderProcess {
 public:
  // With `input` the program's standard input is a pipe that Input writes to.
  LoaderProcess(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& dir, const std::string& tag, bool input = false) {
    errPath_ = dir / (tag + ".err");
    outPath_ = dir / (tag + ".out");
    int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int outFd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int inFds[2] = {-1, -1};
    if (input && ::pipe2(inFds, O_CLOEXEC) != 0) inFds[0] = inFds[1] = -1;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, outFd, errFd, dir.string(), inFds[0]);
    ::close(errFd);
    ::close(outFd);
    if (inFds[0] >= 0) ::close(inFds[0]);
    in_ = inFds[1];
  }
  ~LoaderProcess() {
    if (in_ >= 0) ::close(in_);
  }
  LoaderProcess(const LoaderProcess&) = delete;
  LoaderProcess& operator=(const LoaderProcess&) = delete;
  // Writes `text` to the program's standard input (a process started with `input`).
  void Input(const std::string& text) const {
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
  }
  // Waits until the program's stderr holds `text` or the program has ended; false when it ended
  // without.
  bool AwaitErr(const std::string& text) {
    for (;;) {
      if (Slurp(errPath_).find(text) != std::string::npos) return true;
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return Slurp(errPath_).find(text) != std::string::npos;
      }
      ::usleep(2000);
    }
  }
  void Signal(int signalNumber) const {
    if (!ended_) ::kill(pid_, signalNumber);
  }
  LoaderRun Finish() {
    LoaderRun run;
    run.Status = ended_ ? status_ : Wait(pid_);
    run.Err = Slurp(errPath_);
    run.Out = Slurp(outPath_);
    return run;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::filesystem::path errPath_, outPath_;
};

}  // namespace varnel::e2e
