// The few libpq calls the database ledger makes, found in the PostgreSQL client library when a
// postgresql:// ledger is first used rather than linked in: libpq.so.5 on Linux
// (libpq_load_posix.cpp), libpq.dll on Windows (libpq_load_win32.cpp), or the file that
// VARNEL_LIBPQ names. A program without the library runs everything else, and a ledger on a
// database fails with the reason before anything is sent.
//
// The declarations are this program's own, from libpq's documented interface: the handles are
// opaque, the enumerations carry libpq's values. A test compiles them against libpq's header
// where the build has it and fails on any difference.
#pragma once

#include <string>

namespace varnel::engine::pg {

struct PqConn;    // PGconn
struct PqResult;  // PGresult
struct PqCancel;  // PGcancel
struct PqNotify;  // PGnotify, only given back

enum class PqConnStatus : unsigned { Ok = 0, Bad = 1 };
enum class PqExecStatus : unsigned { EmptyQuery = 0, CommandOk = 1, TuplesOk = 2 };
inline constexpr int kPqDiagSqlState = 'C';
inline constexpr int kPqDiagMessagePrimary = 'M';

using PqNoticeProcessor = void (*)(void* arg, const char* message);

struct LibpqApi {
  PqConn* (*ConnectdbParams)(const char* const* keywords, const char* const* values,
                             int expandDbname);
  PqConnStatus (*Status)(const PqConn* conn);
  void (*Finish)(PqConn* conn);
  char* (*ErrorMessage)(const PqConn* conn);
  int (*Socket)(const PqConn* conn);
  PqNoticeProcessor (*SetNoticeProcessor)(PqConn* conn, PqNoticeProcessor proc, void* arg);
  int (*SendQueryParams)(PqConn* conn, const char* command, int nParams, const unsigned* types,
                         const char* const* values, const int* lengths, const int* formats,
                         int resultFormat);
  int (*Flush)(PqConn* conn);
  int (*IsBusy)(PqConn* conn);
  int (*ConsumeInput)(PqConn* conn);
  PqResult* (*GetResult)(PqConn* conn);
  PqExecStatus (*ResultStatus)(const PqResult* result);
  int (*Ntuples)(const PqResult* result);
  int (*Nfields)(const PqResult* result);
  int (*Getisnull)(const PqResult* result, int row, int column);
  char* (*Getvalue)(const PqResult* result, int row, int column);
  int (*Getlength)(const PqResult* result, int row, int column);
  char* (*CmdTuples)(PqResult* result);
  char* (*ResultErrorField)(const PqResult* result, int field);
  void (*Clear)(PqResult* result);
  PqCancel* (*GetCancel)(PqConn* conn);
  int (*Cancel)(PqCancel* cancel, char* error, int errorSize);
  void (*FreeCancel)(PqCancel* cancel);
  PqNotify* (*Notifies)(PqConn* conn);
  void (*Freemem)(void* pointer);
  int (*LibVersion)();
};

// The environment variable that names the library's file in place of the system's search.
inline constexpr const char* kLibpqSetting = "VARNEL_LIBPQ";

// The library, loaded on the first call (once per process, from any thread); nullptr with the
// reason in `error` when it cannot be loaded or lacks a call.
const LibpqApi* Libpq(std::string& error);

// Waits up to `ms` for the connection's socket to be readable (or writable); false at the time.
bool WaitForSocket(int socket, bool write, int ms);

}  // namespace varnel::engine::pg
