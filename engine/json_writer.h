// A small writer of compact JSON text: objects, arrays, strings, unsigned numbers, booleans and
// null, with the commas placed by the writer. Strings are 8-bit texts: valid UTF-8 goes out as it
// is, any other byte above 0x7F is taken as Latin-1 and escaped, so the output is always valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);  // inside an object, before each value
  void String(std::string_view text);
  void Number(uint64_t value);
  void Bool(bool value);
  void Null();

  const std::string& Text() const { return out_; }

 private:
  void BeforeValue();
  void Quoted(std::string_view text);

  std::string out_;
  std::vector<bool> empty_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace varnel
