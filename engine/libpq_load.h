// Between the table of libpq's calls and the platform's loader of shared libraries.
#pragma once

#include <functional>
#include <string>

#include "engine/libpq_api.h"

namespace varnel::engine::pg {

// The address of a call in the loaded library; nullptr when it has none of that name.
using LibraryLookup = std::function<void*(const char* name)>;

struct LoadedLibpq {
  LibpqApi Api{};
  std::string Error;  // empty once Api is whole
};

// The platform's part: the library found and loaded (libpq_load_posix.cpp,
// libpq_load_win32.cpp), once per process.
LoadedLibpq LoadLibpq();

// Fills every call of `loaded.Api` from the library `file`; a call it lacks sets Error.
void FillLibpq(LoadedLibpq& loaded, const std::string& file, const LibraryLookup& lookup);

}  // namespace varnel::engine::pg
