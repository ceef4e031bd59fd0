// POSIX: /proc/self/exe, getpid, isatty, rename(2), the signals that end a process. Paths are
// bytes, UTF-8 passes through.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/platform.h"

namespace varnel::platform {

std::string OwnProgramPath(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
  std::filesystem::path given = std::filesystem::absolute(argv0, error);
  return error ? std::string(argv0) : given.string();
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(::getpid());
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::string Utf8Of(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return std::fopen(utf8Path.c_str(), mode);
}

FileFacts FactsOf(const std::filesystem::path& path) {
  struct stat info {};
  FileFacts facts;
  if (::stat(path.c_str(), &info) != 0) return facts;
  facts.Exists = true;
  facts.Regular = S_ISREG(info.st_mode);
  facts.Links = static_cast<unsigned long>(info.st_nlink);
  facts.Mode = static_cast<unsigned>(info.st_mode & 07777);
  return facts;
}

void CopyMode(const FileFacts& facts, const std::filesystem::path& path) {
  ::chmod(path.c_str(), static_cast<mode_t>(facts.Mode));
}

bool FolderWritable(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool FileWritable(const std::filesystem::path& file) {
  return ::access(file.c_str(), W_OK) == 0;
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The guarded file (the guard's own copy of the path), where the handler reaches it without
// allocating. Set before the handlers go in, cleared after they come out.
std::atomic<const char*> guardedPath{nullptr};
struct sigaction previousActions[kSignalCount];
std::atomic<bool> guardTaken{false};

// Async-signal-safe: unlink, sigaction and raise only.
void RemoveAndEnd(int signalNumber) {
  const char* path = guardedPath.exchange(nullptr);
  if (path != nullptr) ::unlink(path);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == signalNumber) ::sigaction(signalNumber, &previousActions[i], nullptr);
  }
  // Still blocked while this handler runs: delivered with the previous action when it returns.
  ::raise(signalNumber);
}

}  // namespace

PartialFileGuard::PartialFileGuard(std::filesystem::path path) : path_(std::move(path)) {
  if (guardTaken.exchange(true)) return;
  active_ = true;
  guardedPath.store(path_.c_str());
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
    if (previousActions[i].sa_handler == SIG_IGN) continue;  // not ours to end the process on
    ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

PartialFileGuard::~PartialFileGuard() {
  if (!active_) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  }
  guardedPath.store(nullptr);
  guardTaken.store(false);
}

}  // namespace varnel::platform
