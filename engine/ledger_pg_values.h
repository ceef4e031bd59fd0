// What the database ledger's files share: a row's values as text (libpq's, absent for SQL NULL)
// and a time column as UTC text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/pg_client.h"

namespace varnel::engine::pg {

// Empty text goes as SQL NULL.
Value Maybe(const std::string& text);
std::string Text(const Value& value);
uint64_t Number(const Value& value);

// The SQL that gives a timestamptz column as UTC text, ISO 8601 with milliseconds.
std::string Utc(const std::string& column);

}  // namespace varnel::engine::pg
