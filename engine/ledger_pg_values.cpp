// The database ledger's values of ledger_pg_values.h.
#include "engine/ledger_pg_values.h"

namespace varnel::engine::pg {

Value Maybe(const std::string& text) {
  return text.empty() ? Value{} : Value{text};
}

std::string Text(const Value& value) {
  return value.value_or("");
}

uint64_t Number(const Value& value) {
  return value ? std::stoull(*value) : 0;
}

// Built by appending: GCC 12 at -O3 sees a false overlap (-Wrestrict) in a replace of this text.
std::string Utc(const std::string& column) {
  std::string text = "to_char(";
  text += column;
  text += R"( AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))";
  return text;
}

}  // namespace varnel::engine::pg
