// Between the table of libpq's calls and the platform's loader of shared libraries.
#pragma once

#include <functional>
#include <string>

#include "engine/libpq_api.h"

namespace varnel::engine::pg {

// The address of a call in the loaded library; nullptr when it has none of that name.
using LibraryLookup = std::function<void*(const char* name)>;

// Fills every call of `api`; the names of those the library lacks, empty when none.
std::string FillLibpq(LibpqApi& api, const LibraryLookup& lookup);

// What a library without one of the calls is told (the oldest libpq that has them all).
inline constexpr const char* kLibpqTooOld = "a libpq of PostgreSQL 10 or later is needed";

}  // namespace varnel::engine::pg
