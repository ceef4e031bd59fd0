// Windows: GetModuleFileNameW, GetCurrentProcessId, the console check, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, console control handlers, FILE_APPEND_DATA
// writes, LockFileEx, and UTF-8 <-> UTF-16 for every path handed to the system.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "common/platform.h"

namespace varnel::platform {
namespace {

// Asks for the size first, then converts into a string of just that size. The explicit length
// means no terminator is counted: the two bytes of "é" give one unit. Empty text returns early
// because the system call fails on a length of 0.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string OwnProgramPath(const char* argv0) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A path that doesn't fit returns the buffer's own size, so only a smaller length proves it is
    // whole. With 300 characters, the first try returns 260 of 260, the buffer doubles to 520, and
    // the second returns 300.
    if (length < buffer.size()) {
      buffer.resize(length);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  std::error_code error;
  std::filesystem::path given = std::filesystem::absolute(argv0, error);
  return error ? std::string(argv0) : Utf8Of(given);
}

// Splits the UTF-16 command line again, since argv arrives in the process's narrow code page. If
// the two splits disagree on the count, argv is returned as it is.
std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return words;
}

unsigned long ProcessId() {
  return GetCurrentProcessId();
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  // On success `size` has become the length without the terminator.
  return Narrow(std::wstring(name, size));
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

// Goes through UTF-16 because a path built straight from a narrow string would be read in the
// system's code page.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(Wide(utf8));
}

std::string Utf8Of(const std::filesystem::path& path) {
  return Narrow(path.wstring());
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return _wfopen(Wide(utf8Path).c_str(), Wide(mode).c_str());
}

FileFacts FactsOf(const std::filesystem::path& path) {
  FileFacts facts;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return facts;
  facts.Exists = true;
  facts.Regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  // One link is assumed unless the handle below can be opened and tells the real count.
  facts.Links = 1;
  // Access 0 is enough to ask for file information, and full sharing keeps out of other programs'
  // way. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened too.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information)) facts.Links = information.nNumberOfLinks;
    CloseHandle(file);
  }
  return facts;
}

void CopyMode(const FileFacts&, const std::filesystem::path&) {}

bool FolderWritable(const std::filesystem::path& folder) {
  // A folder's read-only attribute does not stop new files on Windows; the save finds out.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone would also pass for a
  // missing path.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileWritable(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  // Another program may hold the file open without sharing it: only opening it for writing, with
  // no sharing of our own, tells (and changes nothing in it).
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

// The guarded file; the console's control handler runs on a thread of its own.
std::atomic<const wchar_t*> guardedPath{nullptr};
// Kept apart from `guardedPath`, which the handler empties: the place stays taken until the active
// guard is destroyed.
std::atomic<bool> guardTaken{false};
// Set by CatchEndingSignals: a control event is then a request, noted in `caughtSignal`.
std::atomic<bool> catching{false};
std::atomic<int> caughtSignal{0};

BOOL WINAPI RemoveOnControl(DWORD) {
  // Taking the pointer out in one step means a repeated event finds null and deletes nothing.
  const wchar_t* path = guardedPath.exchange(nullptr);
  if (path != nullptr) DeleteFileW(path);
  return FALSE;  // the next handler (in the end the system's) ends the process
}

// The first event is noted as the signal it stands for; the second goes on to the handlers
// after this one (RemoveOnControl, then the system's), which end the process.
BOOL WINAPI NoteControl(DWORD event) {
  // Ctrl+C gives 2, closing the console 1, and other events such as Ctrl+Break 15.
  const int signalNumber = event == CTRL_C_EVENT ? 2 : event == CTRL_CLOSE_EVENT ? 1 : 15;
  int none = 0;
  // The exchange succeeds only while the value is 0. A first Ctrl+C stores 2 and returns TRUE; a
  // Ctrl+Break after it leaves the 2 and returns FALSE.
  return caughtSignal.compare_exchange_strong(none, signalNumber) ? TRUE : FALSE;
}

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE H;
  explicit Handle(HANDLE h) : H(h) {}
  ~Handle() {
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
  // A copy would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Creates the file when it is missing. The caller owns the handle and must close it.
HANDLE OpenForAppend(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as a whole.
  return CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string LastErrorText() {
  return "Windows error " + std::to_string(GetLastError());
}

}  // namespace

// Only one guard is active at a time; one made meanwhile does nothing, here and in its destructor.
PartialFileGuard::PartialFileGuard(std::filesystem::path path) : path_(std::move(path)) {
  if (guardTaken.exchange(true)) return;
  active_ = true;
  // The handler reads `path_` through this pointer, so `path_` must stay unchanged while the guard
  // lives. It is stored before the handler is added, so an event can't find the handler without a
  // path.
  guardedPath.store(path_.c_str());
  SetConsoleCtrlHandler(RemoveOnControl, TRUE);
  // Handlers are called last added first: the request is noted before the file is removed.
  if (catching.load()) {
    // Removing and adding again puts NoteControl last in, thus first called. Otherwise
    // RemoveOnControl would delete the file on an event that is only a request.
    SetConsoleCtrlHandler(NoteControl, FALSE);
    SetConsoleCtrlHandler(NoteControl, TRUE);
  }
}

// Leaves the file in place. `guardTaken` is released last: were it first, a new guard could store
// its path and have it cleared here.
PartialFileGuard::~PartialFileGuard() {
  if (!active_) return;
  SetConsoleCtrlHandler(RemoveOnControl, FALSE);
  guardedPath.store(nullptr);
  guardTaken.store(false);
}

void CatchEndingSignals() {
  if (catching.exchange(true)) return;
  SetConsoleCtrlHandler(NoteControl, TRUE);
}

int EndingSignal() {
  return caughtSignal.load();
}

void NoteEndingSignal(int signalNumber) {
  int none = 0;
  caughtSignal.compare_exchange_strong(none, signalNumber);
}

// Open streams are flushed first. ExitProcess doesn't unwind the stack, so destructors of local
// objects don't run. Signal 2 ends with exit code 130.
void EndBySignal(int signalNumber) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(128 + signalNumber));
}

bool AppendToFile(const std::string& path, const std::string& text, std::string& error) {
  Handle file(OpenForAppend(path));
  if (file.H == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  DWORD written = 0;
  // The text goes out in a single write, so appends from several processes don't mix within it. A
  // short write counts as failure.
  if (WriteFile(file.H, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size()) {
    return true;
  }
  error = LastErrorText();
  return false;
}

bool AppendWholeLines(const std::string& path, const std::string& text, bool sync,
                      std::string& error) {
  Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.H == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  OVERLAPPED at{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!LockFileEx(file.H, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &at)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      error = LastErrorText();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool ok = true;
  LARGE_INTEGER size{};
  ok = GetFileSizeEx(file.H, &size) != 0;
  // From the end back to the last newline: what follows it is a line cut short.
  long long whole = size.QuadPart;
  char chunk[4096];
  while (ok && whole > 0) {
    const long long from = whole > static_cast<long long>(sizeof chunk)
                               ? whole - static_cast<long long>(sizeof chunk)
                               : 0;
    LARGE_INTEGER position{};
    position.QuadPart = from;
    DWORD got = 0;
    ok = SetFilePointerEx(file.H, position, nullptr, FILE_BEGIN) &&
         ReadFile(file.H, chunk, static_cast<DWORD>(whole - from), &got, nullptr) &&
         got == whole - from;
    long long found = -1;
    for (DWORD i = got; ok && i > 0; --i) {
      if (chunk[i - 1] == '\n') {
        found = from + i;
        break;
      }
    }
    if (found >= 0) {
      whole = found;
      break;
    }
    whole = from;
  }
  if (ok && whole != size.QuadPart) {
    LARGE_INTEGER position{};
    position.QuadPart = whole;
    ok = SetFilePointerEx(file.H, position, nullptr, FILE_BEGIN) && SetEndOfFile(file.H);
  }
  DWORD written = 0;
  LARGE_INTEGER none{};
  ok = ok && SetFilePointerEx(file.H, none, nullptr, FILE_END) &&
       WriteFile(file.H, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
       written == text.size() && (!sync || FlushFileBuffers(file.H));
  if (!ok) {
    error = LastErrorText();
    // What was written of it goes again, so the file holds whole lines only.
    if (written > 0) {
      LARGE_INTEGER position{};
      position.QuadPart = whole;
      if (SetFilePointerEx(file.H, position, nullptr, FILE_BEGIN)) SetEndOfFile(file.H);
    }
  }
  UnlockFileEx(file.H, 0, MAXDWORD, MAXDWORD, &at);
  return ok;
}

std::string ProcessTag(unsigned long pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (process.H == nullptr || process.H == INVALID_HANDLE_VALUE) {
    process.H = INVALID_HANDLE_VALUE;
    return "";
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.H, &code) || code != STILL_ACTIVE) return "";
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.H, &created, &exited, &kernel, &user)) return "-";
  return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                        created.dwLowDateTime);
}

// Tests by really opening, so a missing file is left behind empty.
bool CanAppendTo(const std::string& path) {
  Handle file(OpenForAppend(path));
  return file.H != INVALID_HANDLE_VALUE;
}

// Writes a temporary file in the same folder, then moves it over `path`, so readers find the old
// text or the new, not half of one. Process 4120 writes "a.ini" through "a.ini.4120.tmp".
bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  const std::wstring wideTemporary = Wide(temporary);
  bool ok = false;
  {
    Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // The data is flushed before the move, so the final name isn't given to text still waiting in
    // the cache. The block then closes the handle, which shares nothing and would block the move.
    ok = file.H != INVALID_HANDLE_VALUE &&
         WriteFile(file.H, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && FlushFileBuffers(file.H);
  }
  ok = ok && MoveFileExW(wideTemporary.c_str(), Wide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    // The message is built before DeleteFileW, which can change the last error.
    error = path + ": cannot be written (" + LastErrorText() + ")";
    DeleteFileW(wideTemporary.c_str());
  }
  return ok;
}

// Reads, changes and replaces the file under one lock, so cooperating processes don't lose each
// other's changes. Locking `path` itself wouldn't do, as ReplaceFileText puts a new file there.
// When `update` returns false nothing is written, and the result is still true.
bool UpdateLockedFile(const std::string& path, const std::function<bool(std::string& text)>& update,
                      unsigned waitMs, std::string& error) {
  // The lock is that of a file beside it, which is never replaced.
  Handle lock(CreateFileW(Wide(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (lock.H == INVALID_HANDLE_VALUE) {
    error = path + ".lock: cannot be opened (" + LastErrorText() + ")";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(lock.H, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &at)) {
      break;
    }
    // Checked after a failed try, so a `waitMs` of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      error = path + ": cannot be locked (" + LastErrorText() + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool ok = true;
  std::string text;
  {
    Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The file must already exist. Pipes and devices are refused before anything is read from
    // them.
    ok = file.H != INVALID_HANDLE_VALUE && GetFileType(file.H) == FILE_TYPE_DISK &&
         GetFileSizeEx(file.H, &size) &&
         static_cast<unsigned long long>(size.QuadPart) <= kLargestLockedFile;
    char chunk[4096];
    DWORD got = 0;
    // A read that succeeds with 0 bytes is the end of the file; a failed read ends the loop with
    // `ok` false.
    while (ok && (ok = ReadFile(file.H, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
      text.append(chunk, got);
    }
  }
  if (!ok) {
    error = path + ": cannot be read, not a file, or larger than " +
            std::to_string(kLargestLockedFile) + " bytes (" + LastErrorText() + ")";
  } else if (update(text)) {
    ok = ReplaceFileText(path, text, error);
  }
  OVERLAPPED at{};
  // The range must match the one locked: offset 0 and the same two length words.
  UnlockFileEx(lock.H, 0, MAXDWORD, MAXDWORD, &at);
  return ok;
}

}  // namespace varnel::platform
