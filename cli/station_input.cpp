// The station's standard input: pause, resume and the tags of the following records.
#include "cli/station_input.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace varnel::cli {
namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool GoodKey(const std::string& key) {
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

}  // namespace

bool StationInput::Take(const std::string& raw) {
  const std::string line = Trimmed(raw);
  std::lock_guard<std::mutex> lock(mutex_);
  if (line.empty()) {
    ++releases_;
    return true;
  }
  if (line == "pause" || line == "resume") {
    paused_ = line == "pause";
    return true;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = Trimmed(line.substr(0, equals));
  const std::string value = Trimmed(line.substr(equals + 1));
  if (!GoodKey(key) || value.size() > 256) return false;
  auto same =
      std::find_if(tags_.begin(), tags_.end(), [&](const auto& t) { return t.first == key; });
  if (value.empty()) {
    if (same != tags_.end()) tags_.erase(same);
  } else if (same != tags_.end()) {
    same->second = value;
  } else {
    tags_.emplace_back(key, value);
  }
  return true;
}

unsigned long StationInput::Releases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releases_;
}

bool StationInput::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

std::vector<std::pair<std::string, std::string>> StationInput::Tags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tags_;
}

void StationInput::Forget() {
  std::lock_guard<std::mutex> lock(told_);
  onPause_ = nullptr;
}

void StationInput::ReadFrom(std::FILE* in, std::function<void(bool)> onPause,
                            std::function<void()> atEnd) {
#ifndef _WIN32
  // A station started in the background of a shell would be stopped by its first read of the
  // terminal (SIGTTIN); ignored, the read fails there and the input ends, the station goes on.
  std::signal(SIGTTIN, SIG_IGN);
#endif
  {
    std::lock_guard<std::mutex> lock(told_);
    onPause_ = std::move(onPause);
  }
  // The thread ends at the input's end; one still waiting for a line ends with the process.
  std::thread([this, in, atEnd = std::move(atEnd)] {
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) {
      if (c != '\n') {
        if (line.size() < 4096) line += static_cast<char>(c);
        continue;
      }
      const bool was = Paused();
      Take(line);
      line.clear();
      const bool now = Paused();
      std::lock_guard<std::mutex> lock(told_);
      if (now != was && onPause_) onPause_(now);
    }
    if (atEnd) atEnd();
  }).detach();
}

}  // namespace varnel::cli
