// The station behind the window as a child process: varnel-loader.exe --station --json in a job
// object that is closed with the window, its standard input a pipe the window writes to, its
// standard output read on a thread of its own.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/win32/station_parts_win32.h"
#include "common/platform.h"

namespace varnel::app::station_win32 {
namespace {

// One word of a command line, quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

StationChild::~StationChild() {
  if (job_ != nullptr) CloseHandle(job_);  // ends the station if it still runs
  if (input_ != nullptr) CloseHandle(input_);
  if (process_ != nullptr) CloseHandle(process_);
}

// Starts varnel-loader.exe beside this program with --station --json and `options`.
bool StationChild::Start(const std::vector<std::wstring>& options, HWND window,
                         std::string& error) {
  const std::filesystem::path program =
      platform::PathOf(platform::OwnProgramPath("")).parent_path() / L"varnel-loader.exe";
  std::wstring command = Quoted(program.wstring()) + L" --station --json";
  for (const std::wstring& word : options) command += L" " + Quoted(word);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&inRead, &input_, &inherit, 0)) {
    error = "cannot make the station's pipes";
    return false;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  job_ = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job_ != nullptr) {
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  const BOOL ok =
      CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!ok) {
    error = "cannot start " + platform::Utf8Of(program) + " (error " +
            std::to_string(GetLastError()) + ")";
    CloseHandle(outRead);
    return false;
  }
  if (job_ != nullptr) AssignProcessToJobObject(job_, started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  reader_ = {outRead, process_, window};
  HANDLE thread = CreateThread(nullptr, 0, ReadOutput, &reader_, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  return true;
}

// The station's output, line by line, to the window; its exit status at the end.
DWORD WINAPI StationChild::ReadOutput(void* data) {
  const Reader reader = *static_cast<Reader*>(data);
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader.Output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      auto* line = new std::string(pending.substr(0, end));
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending.erase(0, end + 1);
      if (!PostMessageW(reader.Window, kLineMessage, 0, reinterpret_cast<LPARAM>(line))) {
        delete line;
      }
    }
  }
  CloseHandle(reader.Output);
  WaitForSingleObject(reader.Process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(reader.Process, &status);
  PostMessageW(reader.Window, kEndedMessage, status, 0);
  return 0;
}

void StationChild::Tell(const std::string& line) const {
  if (input_ == nullptr) return;
  DWORD written = 0;
  WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void StationChild::End() const {
  if (job_ != nullptr) {
    TerminateJobObject(job_, 0);
  } else {
    TerminateProcess(process_, 0);
  }
}

}  // namespace varnel::app::station_win32
