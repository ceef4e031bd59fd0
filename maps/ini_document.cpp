/*
 * Reads an INI file whole and turns it into sections of keys and values that can be looked up by
 * exact name. Load refuses what is not a readable regular file within the size limit, then hands
 * the text to Parse, and Find answers from the finished document. Section names, their line
 * numbers and their key tables grow together, so one position from the section index serves all
 * three.
 */
#include "maps/ini_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/platform.h"

namespace varnel {
namespace {

constexpr size_t kNoSection = static_cast<size_t>(-1);

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view Unquote(std::string_view s) {
  // The length check keeps a lone quote from pairing with itself. One pair comes off, and blanks
  // inside it stay.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text, size_t mostSections) {
  IniDocument doc;
  // Left in place, the UTF-8 mark would hide the '[' of a header on the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  size_t current = kNoSection;
  size_t pos = 0;
  size_t lineNumber = 0;
  while (pos < text.size()) {
    // A CRLF pair ends one line, a lone CR or LF one line each.
    if (pos > 0 && text[pos - 1] == '\r' && text[pos] == '\n') {
      ++pos;
      continue;
    }
    ++lineNumber;
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;

    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      // Cleared before the name is checked, so keys under a malformed header are dropped instead
      // of joining the section above.
      current = kNoSection;
      const size_t close = line.find(']');
      if (close == std::string_view::npos) {
        continue;
      }
      const std::string_view name = Trim(line.substr(1, close - 1));
      if (name.empty()) {
        continue;
      }
      std::string key(name);
      // At the limit a known section may still be reopened, but a new name ends the parse, and
      // nothing after it is read.
      if (doc.names_.size() == mostSections && doc.sectionIndex_.count(key) == 0) break;
      // A repeated header continues the section's first entry, which keeps its place and line
      // number.
      const auto [it, added] = doc.sectionIndex_.try_emplace(key, doc.names_.size());
      if (added) {
        doc.names_.push_back(std::move(key));
        doc.lines_.push_back(lineNumber);
        doc.sections_.emplace_back();
      }
      current = it->second;
      continue;
    }
    if (current == kNoSection) {
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) {
      continue;
    }
    // The first value of a repeated key stays. The line splits at its first '=', so a = "b=c"
    // stores b=c.
    doc.sections_[current].try_emplace(std::string(key),
                                       std::string(Unquote(Trim(line.substr(eq + 1)))));
  }
  return doc;
}

// Only regular files are read: a folder, a pipe or a device (which could block or never end) reads
// as a missing file. A read error part way also gives an empty document, never half a file.
IniDocument IniDocument::Load(const std::string& path) {
  std::string whyNot;
  return Load(path, whyNot);
}

// An empty `whyNot` is the sign of success, since an empty file also gives a document without
// sections.
IniDocument IniDocument::Load(const std::string& path, std::string& whyNot, uintmax_t largestBytes,
                              size_t mostSections) {
  whyNot.clear();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(platform::PathOf(path), ec);
  if (path.empty() || !std::filesystem::exists(status)) {
    whyNot = std::strerror(ENOENT);
    return {};
  }
  if (std::filesystem::is_directory(status)) {
    whyNot = std::strerror(EISDIR);
    return {};
  }
  if (!std::filesystem::is_regular_file(status)) {
    whyNot = "not a regular file";
    return {};
  }
  const uintmax_t size = std::filesystem::file_size(platform::PathOf(path), ec);
  if (!ec && size > largestBytes) {
    whyNot = "larger than " + std::to_string(largestBytes >> 20) + " MB";
    return {};
  }
  // Cleared so that an older error is not reported as the reason for this one.
  errno = 0;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    whyNot = errno != 0 ? std::strerror(errno) : "it cannot be opened";
    return {};
  }
  std::string text;
  char chunk[16384];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) {
    whyNot = error != 0 ? std::strerror(error) : "read error";
    return {};
  }
  return Parse(text, mostSections);
}

// The result points into the document and must not outlive it. Null means no such section or key,
// while a key with nothing after '=' gives an empty string.
const std::string* IniDocument::Find(std::string_view section, std::string_view key) const {
  const auto s = sectionIndex_.find(std::string(section));
  if (s == sectionIndex_.end()) {
    return nullptr;
  }
  const Section& keys = sections_[s->second];
  const auto k = keys.find(std::string(key));
  return k == keys.end() ? nullptr : &k->second;
}

}  // namespace varnel
