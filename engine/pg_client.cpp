// The libpq side of the database ledger: a connection made with a time-out, statements sent
// with their parameters and awaited against a deadline, so that a server that stops answering
// holds no station beyond kStatementSeconds.
#include "engine/pg_client.h"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <string>

namespace varnel::engine::pg {
namespace {

using Clock = std::chrono::steady_clock;

void Quiet(void*, const char*) {}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class LibpqClient : public Client {
 public:
  explicit LibpqClient(PGconn* conn) : conn_(conn) {}
  ~LibpqClient() override { PQfinish(conn_); }
  LibpqClient(const LibpqClient&) = delete;
  LibpqClient& operator=(const LibpqClient&) = delete;

  Result Exec(const std::string& sql, const std::vector<Value>& params) override;
  bool Usable() const override { return !broken_ && PQstatus(conn_) == CONNECTION_OK; }
  bool AwaitNotice(int ms) override;

 private:
  // Waits until the socket is ready for `events` or `until`; false at the deadline.
  bool WaitFor(short events, Clock::time_point until) const;
  Result Lost(const std::string& what);

  PGconn* conn_;
  bool broken_ = false;
};

bool LibpqClient::WaitFor(short events, Clock::time_point until) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd fd{PQsocket(conn_), events, 0};
  return ::poll(&fd, 1, static_cast<int>(left.count())) > 0;
}

Result LibpqClient::Lost(const std::string& what) {
  broken_ = true;
  Result result;
  result.Error = what;
  return result;
}

Result LibpqClient::Exec(const std::string& sql, const std::vector<Value>& params) {
  if (!Usable()) return Lost("the connection to the database was lost");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Value& value : params) values.push_back(value ? value->c_str() : nullptr);
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    return Lost(Trimmed(PQerrorMessage(conn_)));
  }
  const Clock::time_point until = Clock::now() + std::chrono::seconds(kStatementSeconds);
  for (int flushed = PQflush(conn_); flushed != 0; flushed = PQflush(conn_)) {
    if (flushed < 0 || !WaitFor(POLLOUT, until)) {
      return Lost("the database took no statement within " + std::to_string(kStatementSeconds) +
                  " s");
    }
  }
  Result result;
  result.Ok = true;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      if (!WaitFor(POLLIN, until)) {
        // Ask the server to stop what it does; the connection is given up either way.
        if (PGcancel* cancel = PQgetCancel(conn_)) {
          char ignored[256];
          PQcancel(cancel, ignored, sizeof ignored);
          PQfreeCancel(cancel);
        }
        return Lost("the database did not answer within " + std::to_string(kStatementSeconds) +
                    " s");
      }
      if (PQconsumeInput(conn_) == 0) return Lost(Trimmed(PQerrorMessage(conn_)));
    }
    PGresult* answer = PQgetResult(conn_);
    if (answer == nullptr) break;
    const ExecStatusType status = PQresultStatus(answer);
    if (status == PGRES_TUPLES_OK) {
      const int rows = PQntuples(answer);
      const int columns = PQnfields(answer);
      for (int r = 0; r < rows; ++r) {
        std::vector<Value> row;
        for (int c = 0; c < columns; ++c) {
          if (PQgetisnull(answer, r, c) != 0) {
            row.emplace_back(std::nullopt);
          } else {
            row.emplace_back(std::string(PQgetvalue(answer, r, c),
                                         static_cast<std::size_t>(PQgetlength(answer, r, c))));
          }
        }
        result.Rows.push_back(std::move(row));
      }
    } else if (status == PGRES_COMMAND_OK) {
      const char* affected = PQcmdTuples(answer);
      if (affected != nullptr && *affected != '\0') result.Affected = std::stol(affected);
    } else if (result.Ok) {
      result.Ok = false;
      const char* primary = PQresultErrorField(answer, PG_DIAG_MESSAGE_PRIMARY);
      const char* state = PQresultErrorField(answer, PG_DIAG_SQLSTATE);
      result.Error = primary != nullptr ? primary : Trimmed(PQerrorMessage(conn_));
      result.SqlState = state != nullptr ? state : "";
      if (result.SqlState.empty()) broken_ = true;
    }
    PQclear(answer);
  }
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  return result;
}

bool LibpqClient::AwaitNotice(int ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  bool any = false;
  for (;;) {
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return any;
    }
    while (PGnotify* notice = PQnotifies(conn_)) {
      any = true;
      PQfreemem(notice);
    }
    if (any || !WaitFor(POLLIN, until)) return any;
  }
}

}  // namespace

bool Client::Available() {
  return true;
}

std::unique_ptr<Client> Client::Connect(const std::string& url, std::string& error) {
  // The URL's own connect_timeout, when it names one, comes later and wins.
  const std::string timeout = std::to_string(kConnectSeconds);
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), url.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    error = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, Quiet, nullptr);
  auto client = std::make_unique<LibpqClient>(conn);
  // The server stops a statement before the client gives up on it.
  const Result set = client->Exec("SELECT set_config('statement_timeout', $1, false)",
                                  {std::to_string((kStatementSeconds - 3) * 1000)});
  if (!set.Ok) {
    error = set.Error;
    return nullptr;
  }
  return client;
}

}  // namespace varnel::engine::pg
