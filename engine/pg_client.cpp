// The libpq side of the database ledger: a connection made with a time-out, statements sent
// with their parameters and awaited against a deadline, so that a server that stops answering
// holds no station beyond kStatementSeconds. libpq's calls come from the library loaded when
// the first connection is made (engine/libpq_api.h).
#include "engine/pg_client.h"

#include <chrono>
#include <string>

#include "engine/libpq_api.h"

namespace varnel::engine::pg {
namespace {

using Clock = std::chrono::steady_clock;

void Quiet(void*, const char*) {}

// libpq's messages may run over several lines ("...failed: Connection refused\n\tIs the
// server running..."): a cause is one line, so each break and the indent after it become one
// space.
std::string Trimmed(const std::string& text) {
  std::string line;
  bool broken = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      broken = true;
    } else if (broken && (c == '\t' || c == ' ')) {
      continue;
    } else {
      if (broken && !line.empty()) line += ' ';
      broken = false;
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

class LibpqClient : public Client {
 public:
  LibpqClient(const LibpqApi& pq, PqConn* conn) : pq_(pq), conn_(conn) {}
  ~LibpqClient() override { pq_.Finish(conn_); }
  LibpqClient(const LibpqClient&) = delete;
  LibpqClient& operator=(const LibpqClient&) = delete;

  Result Exec(const std::string& sql, const std::vector<Value>& params) override;
  bool Usable() const override { return !broken_ && pq_.Status(conn_) == PqConnStatus::Ok; }
  bool AwaitNotice(int ms) override;

 private:
  // Waits until the socket is ready for `events` or `until`; false at the deadline.
  bool WaitFor(bool write, Clock::time_point until) const;
  Result Lost(const std::string& what);

  const LibpqApi& pq_;
  PqConn* conn_;
  bool broken_ = false;
};

bool LibpqClient::WaitFor(bool write, Clock::time_point until) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return WaitForSocket(pq_.Socket(conn_), write, static_cast<int>(left.count()));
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
  if (pq_.SendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
    return Lost(Trimmed(pq_.ErrorMessage(conn_)));
  }
  const Clock::time_point until = Clock::now() + std::chrono::seconds(kStatementSeconds);
  for (int flushed = pq_.Flush(conn_); flushed != 0; flushed = pq_.Flush(conn_)) {
    if (flushed < 0 || !WaitFor(true, until)) {
      return Lost("the database took no statement within " + std::to_string(kStatementSeconds) +
                  " s");
    }
  }
  Result result;
  result.Ok = true;
  for (;;) {
    while (pq_.IsBusy(conn_) != 0) {
      if (!WaitFor(false, until)) {
        // Ask the server to stop what it does; the connection is given up either way.
        if (PqCancel* cancel = pq_.GetCancel(conn_)) {
          char ignored[256];
          pq_.Cancel(cancel, ignored, sizeof ignored);
          pq_.FreeCancel(cancel);
        }
        return Lost("the database did not answer within " + std::to_string(kStatementSeconds) +
                    " s");
      }
      if (pq_.ConsumeInput(conn_) == 0) return Lost(Trimmed(pq_.ErrorMessage(conn_)));
    }
    PqResult* answer = pq_.GetResult(conn_);
    if (answer == nullptr) break;
    const PqExecStatus status = pq_.ResultStatus(answer);
    if (status == PqExecStatus::TuplesOk) {
      const int rows = pq_.Ntuples(answer);
      const int columns = pq_.Nfields(answer);
      for (int r = 0; r < rows; ++r) {
        std::vector<Value> row;
        for (int c = 0; c < columns; ++c) {
          if (pq_.Getisnull(answer, r, c) != 0) {
            row.emplace_back(std::nullopt);
          } else {
            row.emplace_back(std::string(pq_.Getvalue(answer, r, c),
                                         static_cast<std::size_t>(pq_.Getlength(answer, r, c))));
          }
        }
        result.Rows.push_back(std::move(row));
      }
    } else if (status == PqExecStatus::CommandOk) {
      const char* affected = pq_.CmdTuples(answer);
      if (affected != nullptr && *affected != '\0') result.Affected = std::stol(affected);
    } else if (result.Ok) {
      result.Ok = false;
      const char* primary = pq_.ResultErrorField(answer, kPqDiagMessagePrimary);
      const char* state = pq_.ResultErrorField(answer, kPqDiagSqlState);
      result.Error = primary != nullptr ? primary : Trimmed(pq_.ErrorMessage(conn_));
      result.SqlState = state != nullptr ? state : "";
      if (result.SqlState.empty()) broken_ = true;
    }
    pq_.Clear(answer);
  }
  if (pq_.Status(conn_) != PqConnStatus::Ok) broken_ = true;
  return result;
}

bool LibpqClient::AwaitNotice(int ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  bool any = false;
  for (;;) {
    if (pq_.ConsumeInput(conn_) == 0) {
      broken_ = true;
      return any;
    }
    while (PqNotify* notice = pq_.Notifies(conn_)) {
      any = true;
      pq_.Freemem(notice);
    }
    if (any || !WaitFor(false, until)) return any;
  }
}

}  // namespace

std::optional<std::string> Client::Missing() {
  std::string error;
  if (Libpq(error) == nullptr) return error;
  return std::nullopt;
}

std::unique_ptr<Client> Client::Connect(const std::string& url, std::string& error) {
  const LibpqApi* pq = Libpq(error);
  if (pq == nullptr) return nullptr;
  // The URL's own connect_timeout, when it names one, comes later and wins.
  const std::string timeout = std::to_string(kConnectSeconds);
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), url.c_str(), nullptr};
  PqConn* conn = pq->ConnectdbParams(keys, values, 1);
  if (conn == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (pq->Status(conn) != PqConnStatus::Ok) {
    error = Trimmed(pq->ErrorMessage(conn));
    pq->Finish(conn);
    return nullptr;
  }
  pq->SetNoticeProcessor(conn, Quiet, nullptr);
  auto client = std::make_unique<LibpqClient>(*pq, conn);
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
