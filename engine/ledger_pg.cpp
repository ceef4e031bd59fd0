// The database ledger's address (a postgresql:// URL, read without a password and with the
// counter it names) and its opening. The statements are the program's own; every value goes as a
// parameter: the schema in ledger_pg_schema.cpp, the numbers' steps in ledger_pg_numbers.cpp, the
// records and the queries in ledger_pg_records.cpp, the line's live state in ledger_pg_line.cpp.
#include "engine/ledger_pg.h"

#include <cctype>

namespace varnel::engine::pg {
namespace {

constexpr const char* kPasswordHint =
    "a password in the URL would be kept in every record; give it through PGPASSWORD, "
    "~/.pgpass or a service file (PGSERVICEFILE) instead";

std::string PercentDecoded(const std::string& text, bool& ok) {
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || std::isxdigit(static_cast<unsigned char>(text[i + 1])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) == 0) {
      ok = false;
      return out;
    }
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// The name "-c varnel.counter=NAME" (or "--varnel.counter=NAME") sets in libpq's options.
std::string CounterInOptions(const std::string& options) {
  std::vector<std::string> words;
  std::string word;
  for (char c : options) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  const std::string key = "varnel.counter=";
  std::string name;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string setting;
    if (words[i] == "-c" && i + 1 < words.size()) {
      setting = words[++i];
    } else if (words[i].rfind("-c", 0) == 0 || words[i].rfind("--", 0) == 0) {
      setting = words[i].substr(2);
    }
    if (setting.rfind(key, 0) == 0) name = setting.substr(key.size());
  }
  return name;
}

bool CounterName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsDatabaseUrl(const std::string& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::optional<Failure> ReadAddress(const std::string& url, Address& address) {
  const auto refuse = [&](const std::string& cause) {
    return Failure{"The ledger URL " + url.substr(0, url.find("://") + 3) + "... cannot be used.",
                   cause, ExitClass::Usage};
  };
  if (!IsDatabaseUrl(url)) return refuse("not a postgresql:// URL");
  const std::size_t start = url.find("://") + 3;
  const std::size_t query = url.find('?', start);
  const std::string authority = url.substr(start, url.find('/', start) - start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    return refuse(kPasswordHint);
  }
  std::string counter;
  if (query != std::string::npos) {
    std::string rest = url.substr(query + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string pair = rest.substr(0, amp);
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      bool ok = true;
      const std::string key = PercentDecoded(pair.substr(0, pair.find('=')), ok);
      const std::string value = pair.find('=') == std::string::npos
                                    ? ""
                                    : PercentDecoded(pair.substr(pair.find('=') + 1), ok);
      if (!ok) return refuse("a broken %-escape in " + pair);
      if (key == "password") return refuse(kPasswordHint);
      if (key == "options") {
        const std::string named = CounterInOptions(value);
        if (!named.empty()) counter = named;
      }
    }
  }
  if (counter.empty()) counter = kDefaultCounter;
  if (!CounterName(counter)) {
    return refuse("the counter's name \"" + counter +
                  "\" is not 1 to 63 letters, digits, '.', '_' or '-'");
  }
  address.Url = url;
  address.Counter = counter;
  return std::nullopt;
}

std::unique_ptr<Ledger> Ledger::Open(const Address& address, Failure& failure) {
  failure =
      Failure{"The ledger " + address.Url + " cannot be reached.", "", ExitClass::FileProblem};
  std::string error;
  std::unique_ptr<Client> client = Client::Connect(address.Url, error);
  if (!client) {
    failure.Cause = error;
    return nullptr;
  }
  std::unique_ptr<Ledger> ledger(new Ledger(address, std::move(client)));
  if (!ledger->Prepare(failure)) return nullptr;
  return ledger;
}

}  // namespace varnel::engine::pg
