// The few process-wide calls that differ between POSIX systems and Windows, behind one interface:
// platform_posix.cpp and platform_win32.cpp implement it, chosen by the build. Paths are UTF-8
// texts everywhere in the program; only this layer turns them into what the system takes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnel::platform {

// The full path of the running program's own file; `argv0` made absolute when the system cannot
// tell.
std::string OwnProgramPath(const char* argv0);

// The command-line words as UTF-8 texts (on Windows taken from the wide command line, so names
// outside the ANSI code page survive).
std::vector<std::string> Arguments(int argc, char** argv);

unsigned long ProcessId();

// The name of this computer as the system gives it; empty when it does not.
std::string HostName();

bool StderrIsTerminal();

// A path object for a UTF-8 path text, and back.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// What a save needs to know of an existing file: whether it is one, a regular file, its count of
// hard links and its permission bits (POSIX; Windows has no mode to keep).
struct FileFacts {
  bool Exists = false;
  bool Regular = false;
  unsigned long Links = 0;
  unsigned Mode = 0;
};
FileFacts FactsOf(const std::filesystem::path& path);

// Gives `path` the permission bits of `facts`.
void CopyMode(const FileFacts& facts, const std::filesystem::path& path);

// Whether new files can be made in `folder`, and whether `file` may be written (on Windows: it
// can be opened for writing without sharing, so a file another program holds open is not).
bool FolderWritable(const std::filesystem::path& folder);
bool FileWritable(const std::filesystem::path& file);

// Moves `from` onto `to`, replacing a file already there in one step. False on failure, with
// nothing moved.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// While one lives, a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGXFSZ on POSIX;
// Ctrl+C, Ctrl+Break and closing the console on Windows) first removes the file at `path`, a
// partial output that must not outlive the process; the process then ends as the signal ends it
// (its handler from before, or the default action). A signal the process ignored stays ignored.
// One guard at a time: a second one while the first lives guards nothing. After
// CatchEndingSignals the first signal only asks the program to stop (the file is then finished or
// removed by its writer); the second ends the process at once and removes the file.
class PartialFileGuard {
 public:
  explicit PartialFileGuard(std::filesystem::path path);
  ~PartialFileGuard();
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

 private:
  std::filesystem::path path_;
  bool active_ = false;
};

// Ending signals as a request to stop: from this call on, SIGINT, SIGTERM and SIGHUP (Ctrl+C,
// Ctrl+Break and closing the console on Windows) only note the signal, which the program reads
// with EndingSignal between its exchanges; a second one ends the process at once. SIGXFSZ is
// ignored, so a write beyond the file-size limit fails instead of ending the process. Signals the
// process ignored stay ignored.
void CatchEndingSignals();
// The first ending signal caught (2 SIGINT, 15 SIGTERM, 1 SIGHUP), 0 when none came.
int EndingSignal();
// Notes `signalNumber` as EndingSignal's answer unless one came before; async-signal-safe (a
// program's own handler may call it).
void NoteEndingSignal(int signalNumber);
// Ends the process as `signalNumber` ends it by default (exit status 128 + n in a shell).
[[noreturn]] void EndBySignal(int signalNumber);

// Appends `text` to `path` (created when missing) with one write to a file opened for appending,
// so that texts of processes sharing the file never interleave. False with `error` set (the
// system's reason) when the file cannot be opened or not all of the text was written.
bool AppendToFile(const std::string& path, const std::string& text, std::string& error);
// Whether `path` opens for appending (it is created when missing).
bool CanAppendTo(const std::string& path);
// AppendToFile for files of whole lines, under the file's own lock: a last line that an earlier
// write left without its newline (a full disk, a killed process) is cut away first, so the text
// starts on a line of its own and every line of the file is whole. With `sync` the text is on
// the disk (fsync) before the call returns.
bool AppendWholeLines(const std::string& path, const std::string& text, bool sync,
                      std::string& error);

// A text that tells the running process `pid` from a later one given the same number (its start
// time); empty when no such process runs.
std::string ProcessTag(unsigned long pid);

// Rewrites `path` whole: a temporary file in the same folder is written, flushed to the disk and
// moved over `path` in one step, so that the file holds its old text or the new one, never a
// part. An existing file keeps its permission bits. False with `error` set when it cannot; the
// temporary is then removed and `path` is left as it was.
bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error);

// The largest file UpdateLockedFile reads.
inline constexpr unsigned long long kLargestLockedFile = 1024ULL * 1024;

// Reads the whole of an existing regular file under an exclusive lock, lets `update` change the
// text and, when it returns true, puts the new text in its place with ReplaceFileText before the
// lock is released. The lock is that of "PATH.lock" beside it (created when missing), which is
// never replaced, so processes calling it on the same file take turns, waiting at most `waitMs`.
// `update` may do more under the same lock (append to a file beside it). False with `error` set
// when the file cannot be opened, locked, read or replaced, is not a regular file or is larger
// than kLargestLockedFile (then it is not read); the file then holds its old text. `update`
// returning false is not an error: the file is left as it was and the result is true.
bool UpdateLockedFile(const std::string& path, const std::function<bool(std::string& text)>& update,
                      unsigned waitMs, std::string& error);

}  // namespace varnel::platform
