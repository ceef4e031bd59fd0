// The step after the flash on POSIX: /bin/sh -c in a process group of its own, its output read
// through a pipe, the group ended at the limit and when the shell has ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
    out.push_back(name + "=" + value);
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

}  // namespace

ThenRecord RunThenStep(const ThenOptions& options,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ThenRecord step;
  step.Command = options.Command;
  const Clock::time_point started = Clock::now();
  // Everything the child needs is made before fork: the process has other threads.
  const std::vector<std::string> envText = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (const std::string& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", options.Command.c_str(), nullptr};
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    step.Error = std::strerror(errno);
    return step;
  }
  const pid_t shell = ::fork();
  if (shell < 0) {
    step.Error = std::strerror(errno);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return step;
  }
  if (shell == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::setpgid(shell, shell);  // also here: the group exists whichever of the two runs first
  ::close(pipeEnds[1]);
  const int out = pipeEnds[0];
  const Clock::time_point deadline =
      started + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(options.TimeoutSeconds));
  std::string tail;
  bool cut = false;
  bool shellReaped = false;
  bool outputOpen = true;
  int status = 0;
  // Until the shell has ended and its output is read to its end (a child that keeps the pipe
  // open is ended below), or the limit.
  while (outputOpen || !shellReaped) {
    if (!shellReaped && ::waitpid(shell, &status, WNOHANG) == shell) shellReaped = true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      step.TimedOut = true;
      break;
    }
    if (!outputOpen) {
      ::usleep(10 * 1000);
      continue;
    }
    pollfd wait{out, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready <= 0) {
      // The shell has gone and nothing more comes soon: what is left holds the pipe open.
      if (shellReaped && ready == 0) break;
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(out, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      outputOpen = false;
      continue;
    }
    step.OutputBytes += static_cast<uint64_t>(got);
    tail.append(buffer, static_cast<std::size_t>(got));
    if (tail.size() > kThenKeptBytes) {
      tail.erase(0, tail.size() - kThenKeptBytes);
      cut = true;
    }
  }
  EndGroup(shell, shell, shellReaped, status);
  ::close(out);
  step.Seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!step.TimedOut && shellReaped && WIFEXITED(status)) step.ExitStatus = WEXITSTATUS(status);
  step.LastLines = LastLinesOf(tail, cut);
  return step;
}

}  // namespace varnel::cli
