#include "engine/bounded_lines.h"

#include <vector>

namespace varnel::engine {

LineRead ReadBoundedLine(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  if (!in.good()) return in.bad() ? LineRead::Failed : LineRead::End;
  std::vector<char> buffer(limit + 2);
  in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) return LineRead::Failed;
  if (got == 0 && in.eof()) return LineRead::End;
  // The buffer filled before a newline came: the line is longer than the limit.
  if (in.fail() && !in.eof()) return LineRead::TooLong;
  const bool ended = !in.eof();
  const std::size_t length = ended ? got - 1 : got;
  if (length > limit) return LineRead::TooLong;
  line.assign(buffer.data(), length);
  return ended ? LineRead::Line : LineRead::Cut;
}

}  // namespace varnel::engine
