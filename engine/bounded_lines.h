// Reading a file of lines in bounded memory: a line longer than the limit is not read into
// memory but reported, and a last line without its newline (a write cut short) is told apart.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace varnel::engine {

// The longest line the program's own files (records, the ledger) hold by far.
inline constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

enum class LineRead {
  Line,     // a whole line, without its newline
  Cut,      // the last line, without its newline
  End,      // nothing more
  TooLong,  // a line over the limit: the reading cannot go on
  Failed,   // the stream could not be read
};

// Reads the next line of `in` into `line`, reading at most `limit` + 1 characters of it.
LineRead ReadBoundedLine(std::istream& in, std::string& line, std::size_t limit = kLongestLine);

}  // namespace varnel::engine
