// POSIX: /proc/self/exe, getpid, isatty, rename(2), the signals that end a process, O_APPEND,
// fcntl record locks and mkstemp. Paths are bytes, UTF-8 passes through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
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

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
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
// Set by CatchEndingSignals: the signals are then requests, noted in `caughtSignal`.
std::atomic<bool> catching{false};
std::atomic<int> caughtSignal{0};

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

// The first signal is noted; the second removes the guarded file and ends the process as the
// default action does. Async-signal-safe: atomics, unlink, signal and raise only.
void NoteOrEnd(int signalNumber) {
  int none = 0;
  if (caughtSignal.compare_exchange_strong(none, signalNumber)) return;
  const char* path = guardedPath.exchange(nullptr);
  if (path != nullptr) ::unlink(path);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int Fd = -1;
  explicit Descriptor(int fd) : Fd(fd) {}
  ~Descriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

bool WriteAll(int fd, const std::string& text, off_t at) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// How long an append of whole lines waits for another one to the same file.
constexpr unsigned kAppendLockWaitMs = 10000;

// Takes the write lock of the whole file, trying again until `waitMs` have passed.
bool LockWhole(int fd, unsigned waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    // A lock of the open file, not of the process: threads that each open the file (the slots
    // of a station) exclude each other too.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
#else
    if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
#endif
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

PartialFileGuard::PartialFileGuard(std::filesystem::path path) : path_(std::move(path)) {
  if (guardTaken.exchange(true)) return;
  active_ = true;
  guardedPath.store(path_.c_str());
  if (catching.load()) return;  // NoteOrEnd removes it on the signal that ends the process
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
  if (!catching.load()) {
    for (size_t i = 0; i < kSignalCount; ++i) {
      ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
  }
  guardedPath.store(nullptr);
  guardTaken.store(false);
}

void CatchEndingSignals() {
  if (catching.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = NoteOrEnd;
  sigemptyset(&action.sa_mask);
  // Restarted calls: an exchange under way ends as it would have, and the run stops after it.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    ::sigaction(signalNumber, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

int EndingSignal() {
  return caughtSignal.load();
}

void NoteEndingSignal(int signalNumber) {
  int none = 0;
  caughtSignal.compare_exchange_strong(none, signalNumber);
}

void EndBySignal(int signalNumber) {
  std::fflush(nullptr);
  ::signal(signalNumber, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signalNumber);
  ::_exit(128 + signalNumber);  // a signal the process ignored does not end it
}

bool AppendToFile(const std::string& path, const std::string& text, std::string& error) {
  // Not blocking: a FIFO without a reader is refused instead of waited for.
  Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (file.Fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // One write: with O_APPEND the kernel places it at the end as a whole. A short write (a full
  // disk) is a failure, not something to finish with a second write another process could split.
  ssize_t n;
  do {
    n = ::write(file.Fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(text.size())) return true;
  error = n < 0 ? std::strerror(errno) : "only part of it was written (is the disk full?)";
  return false;
}

bool AppendWholeLines(const std::string& path, const std::string& text, bool sync,
                      std::string& error) {
  Descriptor file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (file.Fd < 0 || !LockWhole(file.Fd, kAppendLockWaitMs)) {
    error = std::strerror(errno);
    return false;
  }
  struct stat facts {};
  if (::fstat(file.Fd, &facts) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // From the end back to the last newline: what follows it is a line cut short.
  off_t end = facts.st_size;
  off_t whole = end;
  char chunk[4096];
  while (S_ISREG(facts.st_mode) && whole > 0) {
    const off_t from =
        whole > static_cast<off_t>(sizeof chunk) ? whole - static_cast<off_t>(sizeof chunk) : 0;
    const ssize_t got = ::pread(file.Fd, chunk, static_cast<size_t>(whole - from), from);
    if (got != whole - from) {
      error = got < 0 ? std::strerror(errno) : "cannot be read";
      return false;
    }
    const void* newline = ::memrchr(chunk, '\n', static_cast<size_t>(got));
    if (newline != nullptr) {
      whole = from + (static_cast<const char*>(newline) - chunk) + 1;
      break;
    }
    whole = from;
  }
  if (whole != end && ::ftruncate(file.Fd, whole) != 0) {
    error = std::strerror(errno);
    return false;
  }
  ssize_t n;
  do {
    n = ::write(file.Fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size())) {
    error = n < 0 ? std::strerror(errno) : "only part of it was written (is the disk full?)";
    // What was written of it goes again, so the file holds whole lines only.
    if (n > 0 && ::ftruncate(file.Fd, whole) != 0) error += "; the part written stays";
    return false;
  }
  if (sync && ::fsync(file.Fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

std::string ProcessTag(unsigned long pid) {
  // Field 22 of /proc/PID/stat: the start time in clock ticks since boot. The command name
  // (field 2, in parentheses) may hold spaces: the fields are counted after its last ')'.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? "-" : "";
  }
  char text[1024] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const char* after = std::strrchr(text, ')');
  if (got == 0 || after == nullptr) return "";
  std::string field;
  int number = 2;
  for (const char* c = after + 1; *c != '\0'; ++c) {
    if (*c == ' ') {
      if (number == 22) break;
      ++number;
      field.clear();
    } else {
      field += *c;
    }
  }
  // A zombie has ended: its entries are settled as those of a process that is gone.
  const char* state = after + 2;
  if (after[1] == ' ' && (*state == 'Z' || *state == 'X')) return "";
  return number == 22 ? field : "";
}

bool CanAppendTo(const std::string& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode)) return false;
  Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  return file.Fd >= 0;
}

bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error) {
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for a literal plus a temporary.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  Descriptor file(::mkstemp(temporary.data()));
  if (file.Fd < 0) {
    error = path + ": no temporary file beside it (" + std::strerror(errno) + ")";
    return false;
  }
  const FileFacts facts = FactsOf(target);
  const mode_t mode = facts.Exists ? static_cast<mode_t>(facts.Mode) : 0644;
  if (!WriteAll(file.Fd, text, 0) || ::fsync(file.Fd) != 0 || ::fchmod(file.Fd, mode) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot be written (" + std::strerror(errno) + ")";
    ::unlink(temporary.c_str());
    return false;
  }
  // The new name on the disk too.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd >= 0) ::fsync(dir.Fd);
  return true;
}

bool UpdateLockedFile(const std::string& path, const std::function<bool(std::string& text)>& update,
                      unsigned waitMs, std::string& error) {
  const std::string lockPath = path + ".lock";
  Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (lock.Fd < 0) {
    error = lockPath + ": " + std::strerror(errno);
    return false;
  }
  // The lock goes with the descriptor when it is closed.
  if (!LockWhole(lock.Fd, waitMs)) {
    error = path + ": cannot be locked (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(facts.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (static_cast<unsigned long long>(facts.st_size) > kLargestLockedFile) {
    error = path + ": larger than " + std::to_string(kLargestLockedFile) + " bytes";
    return false;
  }
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file.Fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > kLargestLockedFile) {
      error = path + ": larger than " + std::to_string(kLargestLockedFile) + " bytes";
      return false;
    }
  }
  if (!update(text)) return true;
  return ReplaceFileText(path, text, error);
}

}  // namespace varnel::platform
