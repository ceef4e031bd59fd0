// What the HEX and S-record fuzz targets check for each input, shared with the unit test that
// replays the kept crash inputs. A reader must give either a sound image or one of its messages;
// a sound image must survive a write and a read unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace varnel::fuzz {

enum class Format { Hex, S19 };

struct Piece {
  uint32_t Address;
  std::vector<uint8_t> Bytes;
  bool operator==(const Piece&) const = default;
};

inline std::vector<Piece> PiecesOf(const CMyImage& image) {
  std::vector<Piece> out;
  for (int i = 0; i < image.ElementCount(); ++i) {
    const CMyImage::View v = image.ElementView(i);
    out.push_back({v.Address, std::vector<uint8_t>(v.Data, v.Data + v.Size)});
  }
  return out;
}

// The image as a writer and a reader see it: without elements of size 0, sorted and merged.
inline std::vector<Piece> Normalised(const std::vector<Piece>& pieces) {
  CMyImage image;
  for (const Piece& p : pieces) {
    if (p.Bytes.empty()) continue;
    image.SetElement(image.ElementCount(), true, p.Address, static_cast<uint32_t>(p.Bytes.size()),
                     p.Bytes.data());
  }
  image.SortAndMerge();
  return PiecesOf(image);
}

inline bool KnownMessage(const std::string& text, Format format) {
  static const char* const kHex[] = {"Not in Intel Hex format!", "Bad hexadecimal checksum!"};
  static const char* const kS19[] = {"Not in Motorola S19 format!", "Checksum error!",
                                     "S5 line 'byte count' error!", "S7 line 'byte count' error!",
                                     "S8 line 'byte count' error!", "S9 line 'byte count' error!"};
  const std::string head = "FILE : line ";
  if (text.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits || at - digits > 5 || text.compare(at, 2, ": ") != 0) return false;
  const std::string what = text.substr(at + 2);
  if (format == Format::Hex) {
    for (const char* m : kHex) {
      if (what == m) return true;
    }
  } else {
    for (const char* m : kS19) {
      if (what == m) return true;
    }
  }
  return false;
}

// Reads `data` with the reader of `format` and checks the outcome; `scratch` is a file path the
// round trip may write. Returns an empty string when all is well, else what went wrong.
inline std::string CheckImageReader(Format format, const uint8_t* data, size_t size,
                                    const std::string& scratch) {
  CMyImage image;
  const char* text = reinterpret_cast<const char*>(data);
  const int result =
      format == Format::Hex ? image.ReadHexText(text, size) : image.ReadS19Text(text, size);
  if (result != 1) {
    if (result != 0) return "reader returned " + std::to_string(result);
    if (!KnownMessage(image.ErrorText(), format)) {
      return std::string("unexpected message: '") + image.ErrorText() + "'";
    }
    return {};
  }
  if (image.ErrorText()[0] != '\0') return "message on success";
  const std::vector<Piece> pieces = PiecesOf(image);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const uint64_t end = uint64_t{pieces[i].Address} + pieces[i].Bytes.size();
    if (end > (uint64_t{1} << 32)) return "element wraps past the top of the address space";
    if (i == 0) continue;
    if (pieces[i - 1].Address > pieces[i].Address) return "elements out of order";
    if (uint64_t{pieces[i - 1].Address} + pieces[i - 1].Bytes.size() == pieces[i].Address) {
      return "touching neighbours not joined";
    }
  }
  const int written = format == Format::Hex ? image.WriteHexFile(scratch.c_str())
                                            : image.WriteS19File(scratch.c_str());
  if (written != 1) return "cannot write the round-trip file";
  CMyImage back;
  const int read =
      format == Format::Hex ? back.ReadHexFile(scratch.c_str()) : back.ReadS19File(scratch.c_str());
  if (read != 1) return std::string("written file does not read back: ") + back.ErrorText();
  if (PiecesOf(back) != Normalised(pieces)) return "round trip changed the image";
  return {};
}

}  // namespace varnel::fuzz
