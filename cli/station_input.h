// What the operator tells a running station on its standard input, one line each (the station
// window writes the same lines): "pause" (no new board starts, the boards being flashed end),
// "resume", and KEY=VALUE (a lot, a work order: copied into the tags of every record from the
// next board on; KEY= with nothing after it drops the tag). An empty line (Enter) tells the slots
// that the boards they have flashed were taken away.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varnel::cli {

class StationInput {
 public:
  // Takes one line (without its line break); false for a line it does not know, which changes
  // nothing.
  bool Take(const std::string& line);
  bool Paused() const;
  // How many empty lines came: a slot waiting for its flashed board to go takes a new one as
  // the release it waits for.
  unsigned long Releases() const;
  std::vector<std::pair<std::string, std::string>> Tags() const;
  // Reads `in` on a thread of its own until its end, telling `onPause` each change of the pause
  // until Forget, and calling `atEnd` (when given) once the input has ended.
  void ReadFrom(std::FILE* in, std::function<void(bool)> onPause, std::function<void()> atEnd = {});
  void Forget();

 private:
  mutable std::mutex mutex_;
  std::mutex told_;
  std::function<void(bool)> onPause_;
  bool paused_ = false;
  unsigned long releases_ = 0;
  std::vector<std::pair<std::string, std::string>> tags_;
};

}  // namespace varnel::cli
