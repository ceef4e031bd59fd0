// The connection to a PostgreSQL server under the serial numbers' database ledger, through
// libpq loaded when it is first needed (engine/libpq_api.h): a system without the library
// refuses every connection with the reason. Statements take their values as parameters only;
// none is ever built into the text of SQL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnel::engine::pg {

using Value = std::optional<std::string>;  // nothing: SQL NULL

struct Result {
  bool Ok = false;
  std::string Error;     // the server's message, or what the connection did
  std::string SqlState;  // the server's error code ("42P01"); empty for a lost connection
  std::vector<std::vector<Value>> Rows;
  long Affected = 0;  // rows an INSERT, UPDATE or DELETE changed
};

class Client {
 public:
  // How long a statement may take before the connection is given up (and the server told to
  // stop it), and the connection's own time-out when the URL names none.
  static constexpr int kStatementSeconds = 15;
  static constexpr int kConnectSeconds = 5;

  // Why no server can be reached at all (the client library cannot be loaded); nothing when
  // one can.
  static std::optional<std::string> Missing();
  // Connects to `url` (a postgresql:// URL). nullptr with `error` set when it cannot.
  static std::unique_ptr<Client> Connect(const std::string& url, std::string& error);

  virtual ~Client() = default;
  // One statement with its parameters ($1, $2, ...), in the connection's own transaction state.
  virtual Result Exec(const std::string& sql, const std::vector<Value>& params) = 0;
  // False once the connection has been lost: it is to be replaced.
  virtual bool Usable() const = 0;
  // After LISTEN: waits up to `ms` for a notification; true when one (or more) came.
  virtual bool AwaitNotice(int ms) = 0;
};

}  // namespace varnel::engine::pg
