// A PostgreSQL server of the tests' own: initdb and pg_ctl (Debian's postgresql) into a new
// folder, listening on 127.0.0.1 only, on a free port, trusting local connections of the role
// "varnel". The server refuses to run as root: as root it runs as "nobody". It can be stopped
// and started again on the same port (a database restarted under running stations). POSIX only.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef VARNEL_PG_BINDIR
#define VARNEL_PG_BINDIR "/usr/lib/postgresql/15/bin"
#endif

namespace varnel::test {

class PgServer {
 public:
  PgServer() {
    char pattern[] = "/tmp/varnel-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      as_ = "runuser -u nobody -- ";
    }
    port_ = FreePort();
    const std::string data = dir_ + "/data";
    ok_ = Shell(Bin("initdb") + " -D " + data + " -U varnel -A trust --no-sync -E UTF8 " +
                "--locale=C >" + dir_ + "/initdb.log 2>&1") &&
          Start();
  }
  ~PgServer() {
    Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool Ok() const { return ok_; }
  int Port() const { return port_; }
  const std::string& Folder() const { return dir_; }
  // The URL of database `db` (created by CreateDatabase), optionally through another port (a
  // proxy in front of the server).
  std::string Url(const std::string& db = "postgres", int port = 0) const {
    return "postgresql://varnel@127.0.0.1:" + std::to_string(port == 0 ? port_ : port) + "/" + db;
  }
  bool Start() {
    return Shell(Bin("pg_ctl") + " -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 30 " +
                 "-o \"-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) +
                 " -c unix_socket_directories=" + dir_ + " -c fsync=off -c max_connections=200\"" +
                 " start >/dev/null 2>&1");
  }
  bool Stop() {
    if (!ok_) return false;
    return Shell(Bin("pg_ctl") + " -D " + dir_ + "/data -m fast -w stop >/dev/null 2>&1");
  }
  // Runs SQL as the superuser (psql); true when it succeeded.
  bool Sql(const std::string& sql, const std::string& db = "postgres") const {
    return Shell(
        "psql -X -q -v ON_ERROR_STOP=1 \"" + Url(db) + "\" -c \"" + sql + "\" >/dev/null 2>&1",
        false);
  }
  bool CreateDatabase(const std::string& db) const { return Sql("CREATE DATABASE " + db); }

 private:
  static std::string Bin(const std::string& name) {
    return std::string(VARNEL_PG_BINDIR) + "/" + name;
  }
  bool Shell(const std::string& command, bool asServer = true) const {
    const std::string line = "cd / && LC_ALL=C " + (asServer ? as_ : std::string()) + command;
    return std::system(line.c_str()) == 0;
  }
  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
  }

  std::string dir_;
  std::string as_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace varnel::test
