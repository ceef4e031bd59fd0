// The table of libpq's calls, filled from whatever the platform's loader found (one list for
// every platform, so that both look up the same names), and kept for the process.
#include "engine/libpq_api.h"

#include "engine/libpq_load.h"

namespace varnel::engine::pg {
namespace {

template <typename Call>
bool Find(const LibraryLookup& lookup, const char* name, Call& call, std::string& missing) {
  void* found = lookup(name);
  if (found == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  call = reinterpret_cast<Call>(found);
  return true;
}

}  // namespace

void FillLibpq(LoadedLibpq& loaded, const std::string& file, const LibraryLookup& lookup) {
  LibpqApi& api = loaded.Api;
  std::string missing;
  Find(lookup, "PQconnectdbParams", api.ConnectdbParams, missing);
  Find(lookup, "PQstatus", api.Status, missing);
  Find(lookup, "PQfinish", api.Finish, missing);
  Find(lookup, "PQerrorMessage", api.ErrorMessage, missing);
  Find(lookup, "PQsocket", api.Socket, missing);
  Find(lookup, "PQsetNoticeProcessor", api.SetNoticeProcessor, missing);
  Find(lookup, "PQsendQueryParams", api.SendQueryParams, missing);
  Find(lookup, "PQflush", api.Flush, missing);
  Find(lookup, "PQisBusy", api.IsBusy, missing);
  Find(lookup, "PQconsumeInput", api.ConsumeInput, missing);
  Find(lookup, "PQgetResult", api.GetResult, missing);
  Find(lookup, "PQresultStatus", api.ResultStatus, missing);
  Find(lookup, "PQntuples", api.Ntuples, missing);
  Find(lookup, "PQnfields", api.Nfields, missing);
  Find(lookup, "PQgetisnull", api.Getisnull, missing);
  Find(lookup, "PQgetvalue", api.Getvalue, missing);
  Find(lookup, "PQgetlength", api.Getlength, missing);
  Find(lookup, "PQcmdTuples", api.CmdTuples, missing);
  Find(lookup, "PQresultErrorField", api.ResultErrorField, missing);
  Find(lookup, "PQclear", api.Clear, missing);
  Find(lookup, "PQgetCancel", api.GetCancel, missing);
  Find(lookup, "PQcancel", api.Cancel, missing);
  Find(lookup, "PQfreeCancel", api.FreeCancel, missing);
  Find(lookup, "PQnotifies", api.Notifies, missing);
  Find(lookup, "PQfreemem", api.Freemem, missing);
  Find(lookup, "PQlibVersion", api.LibVersion, missing);
  if (!missing.empty()) {
    loaded.Error = file + " lacks " + missing + ": a libpq of PostgreSQL 10 or later is needed";
  }
}

const LibpqApi* Libpq(std::string& error) {
  static const LoadedLibpq kLoaded = LoadLibpq();
  if (!kLoaded.Error.empty()) {
    error = kLoaded.Error;
    return nullptr;
  }
  return &kLoaded.Api;
}

}  // namespace varnel::engine::pg
