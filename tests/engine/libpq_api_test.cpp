// The program's own declarations of libpq's calls against libpq's header: every call's type
// (with the program's opaque handles put back to libpq's) and every value must be libpq's, or
// this file does not compile. Then the library the system loads has them all and answers.
#include "engine/libpq_api.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <type_traits>

namespace varnel::engine::pg {
namespace {

// libpq's type for each of the program's.
template <typename T>
struct Theirs {
  using Type = T;
};
template <typename T>
struct Theirs<T*> {
  using Type = typename Theirs<T>::Type*;
};
template <typename T>
struct Theirs<const T> {
  using Type = const typename Theirs<T>::Type;
};
template <>
struct Theirs<PqConn> {
  using Type = PGconn;
};
template <>
struct Theirs<PqResult> {
  using Type = PGresult;
};
template <>
struct Theirs<PqCancel> {
  using Type = PGcancel;
};
template <>
struct Theirs<PqNotify> {
  using Type = PGnotify;
};
template <>
struct Theirs<PqConnStatus> {
  using Type = ConnStatusType;
};
template <>
struct Theirs<PqExecStatus> {
  using Type = ExecStatusType;
};
template <>
struct Theirs<unsigned> {  // the parameters' types
  using Type = Oid;
};
template <typename R, typename... A>
struct Theirs<R (*)(A...)> {
  using Type = typename Theirs<R>::Type (*)(typename Theirs<A>::Type...);
};

#define VARNEL_SAME_CALL(field, call)                                                     \
  static_assert(std::is_same_v<Theirs<decltype(LibpqApi::field)>::Type, decltype(&call)>, \
                #call "'s type differs from the program's declaration")

VARNEL_SAME_CALL(ConnectdbParams, PQconnectdbParams);
VARNEL_SAME_CALL(Status, PQstatus);
VARNEL_SAME_CALL(Finish, PQfinish);
VARNEL_SAME_CALL(ErrorMessage, PQerrorMessage);
VARNEL_SAME_CALL(Socket, PQsocket);
VARNEL_SAME_CALL(SendQueryParams, PQsendQueryParams);
VARNEL_SAME_CALL(Flush, PQflush);
VARNEL_SAME_CALL(IsBusy, PQisBusy);
VARNEL_SAME_CALL(ConsumeInput, PQconsumeInput);
VARNEL_SAME_CALL(GetResult, PQgetResult);
VARNEL_SAME_CALL(ResultStatus, PQresultStatus);
VARNEL_SAME_CALL(Ntuples, PQntuples);
VARNEL_SAME_CALL(Nfields, PQnfields);
VARNEL_SAME_CALL(Getisnull, PQgetisnull);
VARNEL_SAME_CALL(Getvalue, PQgetvalue);
VARNEL_SAME_CALL(Getlength, PQgetlength);
VARNEL_SAME_CALL(CmdTuples, PQcmdTuples);
VARNEL_SAME_CALL(ResultErrorField, PQresultErrorField);
VARNEL_SAME_CALL(Clear, PQclear);
VARNEL_SAME_CALL(GetCancel, PQgetCancel);
VARNEL_SAME_CALL(Cancel, PQcancel);
VARNEL_SAME_CALL(FreeCancel, PQfreeCancel);
VARNEL_SAME_CALL(Notifies, PQnotifies);
VARNEL_SAME_CALL(Freemem, PQfreemem);
VARNEL_SAME_CALL(LibVersion, PQlibVersion);
static_assert(std::is_same_v<PqNoticeProcessor, PQnoticeProcessor>);
static_assert(std::is_same_v<Theirs<decltype(LibpqApi::SetNoticeProcessor)>::Type,
                             decltype(&PQsetNoticeProcessor)>);
#undef VARNEL_SAME_CALL

static_assert(static_cast<unsigned>(PqConnStatus::Ok) == CONNECTION_OK);
static_assert(static_cast<unsigned>(PqConnStatus::Bad) == CONNECTION_BAD);
static_assert(static_cast<unsigned>(PqExecStatus::EmptyQuery) == PGRES_EMPTY_QUERY);
static_assert(static_cast<unsigned>(PqExecStatus::CommandOk) == PGRES_COMMAND_OK);
static_assert(static_cast<unsigned>(PqExecStatus::TuplesOk) == PGRES_TUPLES_OK);
static_assert(kPqDiagSqlState == PG_DIAG_SQLSTATE);
static_assert(kPqDiagMessagePrimary == PG_DIAG_MESSAGE_PRIMARY);
static_assert(
    std::is_same_v<std::underlying_type_t<PqConnStatus>, std::underlying_type_t<ConnStatusType>>);
static_assert(
    std::is_same_v<std::underlying_type_t<PqExecStatus>, std::underlying_type_t<ExecStatusType>>);

// The system's library (Debian's libpq5) is found and is the one the header describes: a
// connection that cannot be made says why through the loaded calls.
TEST(Libpq, TheSystemsLibraryLoadsWithEveryCallAndAnswers) {
  std::string error;
  const LibpqApi* pq = Libpq(error);
  ASSERT_NE(pq, nullptr) << error;
  EXPECT_EQ(pq->LibVersion() / 10000, PQlibVersion() / 10000);
  const char* keys[] = {"dbname", nullptr};
  const char* values[] = {"postgresql://nobody@127.0.0.1:1/none?connect_timeout=2", nullptr};
  PqConn* conn = pq->ConnectdbParams(keys, values, 1);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(pq->Status(conn), PqConnStatus::Bad);
  EXPECT_NE(std::string(pq->ErrorMessage(conn)).find("127.0.0.1"), std::string::npos)
      << pq->ErrorMessage(conn);
  pq->Finish(conn);
}

}  // namespace
}  // namespace varnel::engine::pg
