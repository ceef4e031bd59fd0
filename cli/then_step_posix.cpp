// The step after the flash on POSIX: /bin/sh -c in a process group of its own, its output read
// through a pipe, the group ended at the limit and when the shell has ended.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>

#include "cli/then_step.h"

extern char** environ;

namespace varnel::cli {
namespace {

using Clock = std::chrono::steady_clock;
// How long the group has between SIGTERM and SIGKILL.
constexpr auto kGraceAfterTerm = std::chrono::seconds(1);

// The program's environment with `extra` put in (replacing a variable of the same name).
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::set<std::string> names;
  std::vector<std::string> out;
  for (const auto& [name, value] : extra) {
    names.insert(name);
    std::string entry = name;
    out.push_back(entry.append("=").append(value));
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (names.count(text.substr(0, text.find('='))) == 0) out.push_back(text);
  }
  return out;
}

// Ends the group: SIGTERM, then SIGKILL to what is still there after the grace.
void EndGroup(pid_t group, pid_t shell, bool& shellReaped, int& status) {
  ::kill(-group, SIGTERM);
  const Clock::time_point until = Clock::now() + kGraceAfterTerm;
  while (Clock::now() < until) {
    if (!shellReaped && ::waitpid(shell, &status, WNOHANG) == shell) shellReaped = true;
    // The group is gone when no process is left in it.
    if (shellReaped && ::kill(-group, 0) != 0) return;
    ::usleep(20 * 1000);
  }
  ::kill(-group, SIGKILL);
  if (!shellReaped && ::waitpid(shell, &status, 0) == shell) shellReaped = true;
}

// Starts /bin/sh -c `command` in a group of its own, its output on `out`; -1 with `error`.
pid_t StartShell(const std::string& command, const std::vector<std::string>& environment, int& out,
                 std::string& error) {
  // Everything the child needs is made before fork: the process has other threads.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  const pid_t shell = ::fork();
  if (shell < 0) {
    error = std::strerror(errno);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return -1;
  }
  if (shell == 0) {
    ::setpgid(0, 0);
    // The step starts as a program of its own would: no signal blocked or ignored that the
    // station blocks or ignores (it reads its terminal only in the foreground).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGTTIN, &fallback, nullptr);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::setpgid(shell, shell);  // also here: the group exists whichever of the two runs first
  ::close(pipeEnds[1]);
  out = pipeEnds[0];
  return shell;
}

// The step's output and its shell, followed until the end or the limit.
struct Watch {
  pid_t Shell = -1;
  int Out = -1;
  Clock::time_point Deadline;
  std::string Tail;
  bool Cut = false;
  bool Reaped = false;
  int Status = 0;
};

// Until the shell has ended and its output is read to its end (or nothing more comes soon from
// what it left holding the pipe), or the limit; true when the limit came first.
bool Follow(Watch& watch, uint64_t& bytes) {
  bool outputOpen = true;
  while (outputOpen || !watch.Reaped) {
    if (!watch.Reaped && ::waitpid(watch.Shell, &watch.Status, WNOHANG) == watch.Shell) {
      watch.Reaped = true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(watch.Deadline - Clock::now());
    if (left.count() <= 0) return true;
    if (!outputOpen) {
      ::usleep(10 * 1000);
      continue;
    }
    pollfd wait{watch.Out, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready <= 0) {
      if (watch.Reaped && ready == 0) return false;
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(watch.Out, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      outputOpen = false;
      continue;
    }
    bytes += static_cast<uint64_t>(got);
    watch.Tail.append(buffer, static_cast<std::size_t>(got));
    if (watch.Tail.size() > kThenKeptBytes) {
      watch.Tail.erase(0, watch.Tail.size() - kThenKeptBytes);
      watch.Cut = true;
    }
  }
  return false;
}

}  // namespace

ThenRecord RunThenStep(const ThenOptions& options,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ThenRecord step;
  step.Command = options.Command;
  const Clock::time_point started = Clock::now();
  Watch watch;
  watch.Shell = StartShell(options.Command, EnvironmentWith(environment), watch.Out, step.Error);
  if (watch.Shell < 0) return step;
  watch.Deadline = started + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.TimeoutSeconds));
  step.TimedOut = Follow(watch, step.OutputBytes);
  EndGroup(watch.Shell, watch.Shell, watch.Reaped, watch.Status);
  ::close(watch.Out);
  step.Seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!step.TimedOut && watch.Reaped && WIFEXITED(watch.Status)) {
    step.ExitStatus = WEXITSTATUS(watch.Status);
  }
  step.LastLines = LastLinesOf(watch.Tail, watch.Cut);
  return step;
}

}  // namespace varnel::cli
