// The step after the flash on Windows: cmd.exe /c in a job object of its own, its output read
// through a pipe on a thread, the job ended at the limit and when the command has ended.
#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "cli/then_step.h"

namespace varnel::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The program's environment block with `extra` put in (names compared without case).
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::set<std::string> names;
  std::string block;
  for (const auto& [name, value] : extra) {
    names.insert(Upper(name));
    block += name + "=" + value;
    block += '\0';
  }
  if (char* own = GetEnvironmentStringsA(); own != nullptr) {
    for (const char* entry = own; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const std::string text = entry;
      const std::size_t equals = text.find('=', 1);  // "=C:=C:\..." entries start with '='
      if (names.count(Upper(text.substr(0, equals))) == 0) {
        block += text;
        block += '\0';
      }
    }
    FreeEnvironmentStringsA(own);
  }
  block += '\0';
  return block;
}

std::string LastError() {
  std::string text = "Windows error ";
  return text.append(std::to_string(GetLastError()));
}

}  // namespace

ThenRecord RunThenStep(const ThenOptions& options,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ThenRecord step;
  step.Command = options.Command;
  const Clock::time_point started = Clock::now();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&readEnd, &writeEnd, &inherit, 0) == 0) {
    step.Error = LastError();
    return step;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  std::string commandLine = "cmd.exe /d /s /c \"" + options.Command + "\"";
  std::string block = EnvironmentBlock(environment);
  const BOOL made = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW, block.data(), nullptr,
                                   &startup, &process);
  CloseHandle(writeEnd);
  if (made == 0) {
    step.Error = LastError();
    CloseHandle(readEnd);
    if (job != nullptr) CloseHandle(job);
    return step;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  std::mutex mutex;
  std::string tail;
  bool cut = false;
  uint64_t bytes = 0;
  std::thread reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      bytes += got;
      tail.append(buffer, got);
      if (tail.size() > kThenKeptBytes) {
        tail.erase(0, tail.size() - kThenKeptBytes);
        cut = true;
      }
    }
  });
  const double limitMs = options.TimeoutSeconds * 1000.0;
  const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limitMs));
  step.TimedOut = waited != WAIT_OBJECT_0;
  // Whatever the command left running ends with it; the pipe then closes for the reader.
  if (job != nullptr) TerminateJobObject(job, 1);
  if (step.TimedOut) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!step.TimedOut && GetExitCodeProcess(process.hProcess, &code) != 0) {
    step.ExitStatus = static_cast<int>(code);
  }
  // Every process of the job has ended, so no write end of the pipe is left: the reader ends.
  reader.join();
  CloseHandle(readEnd);
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  step.Seconds = std::chrono::duration<double>(Clock::now() - started).count();
  step.OutputBytes = bytes;
  step.LastLines = LastLinesOf(tail, cut);
  return step;
}

}  // namespace varnel::cli
