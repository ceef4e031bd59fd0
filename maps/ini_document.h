// One reading of an INI text: its sections in file order and their keys.
//
// The rules of the text:
// - Lines end with LF, CRLF or a lone CR. A UTF-8 byte order mark at the start is skipped. Spaces
//   and tabs at both ends of a line are ignored; blank lines are ignored.
// - A line whose first character is ';' or '#' is a comment. There are no comments after a value:
//   ';' and '#' inside a value belong to it.
// - "[name]" starts a section; the name is what stands between '[' and the first ']', without
//   spaces or tabs at its ends; anything after the ']' is ignored. A '[' line without ']' or with
//   an empty name is not a section: the key lines after it belong to no section until the next
//   header.
// - "key=value" inside a section: the key is the text before the first '=', the value the text
//   after it, both without spaces or tabs at their ends; a value wrapped in one pair of matching
//   double or single quotes loses them. Other lines, key lines outside any section and key lines
//   with an empty key are ignored.
// - Names of sections and keys are compared exactly (case counts).
// - A section that stands twice is one section, listed where it first stands; a key that stands
//   twice in a section keeps its first value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnel {

class IniDocument {
 public:
  // Parsing stops at the first new section past `mostSections` (the rest of the text is not read).
  static IniDocument Parse(std::string_view text, size_t mostSections = SIZE_MAX);
  // A file that cannot be read gives an empty document.
  static IniDocument Load(const std::string& path);
  // The same, with the reason a file could not be read: empty when it was read, otherwise the
  // system's text ("Permission denied", "No such file or directory"). A regular file larger than
  // `largestBytes` is not read (its reason says so).
  static IniDocument Load(const std::string& path, std::string& whyNot,
                          uintmax_t largestBytes = UINTMAX_MAX, size_t mostSections = SIZE_MAX);

  // Section names, each once, in the order in which they first stand.
  const std::vector<std::string>& SectionNames() const { return names_; }

  // The line (counted from 1) where the section at `index` of SectionNames() first stands.
  size_t LineOf(size_t index) const { return lines_[index]; }

  // The value of `key` in `section`, or nullptr when there is none.
  const std::string* Find(std::string_view section, std::string_view key) const;

 private:
  using Section = std::unordered_map<std::string, std::string>;  // key -> first value

  std::vector<std::string> names_;
  std::vector<size_t> lines_;                             // parallel to names_
  std::vector<Section> sections_;                         // parallel to names_
  std::unordered_map<std::string, size_t> sectionIndex_;  // name -> position in names_
};

}  // namespace varnel
