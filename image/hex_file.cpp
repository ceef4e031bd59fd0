// Intel HEX reader and writer.
//
// The reader takes the six standard record types and checks every checksum; a data record's
// address is the upper linear address (type 04) times 65536 plus the segment (type 02) times 16
// plus the record's offset. The writer writes each element in blocks: a segment record of 0 and an
// extended linear address record, then at most 256 data records of at most 32 bytes. A new block
// starts wherever an element crosses a 64 KB boundary, so no record's offset wraps, and the file
// ends with the standard end record.
#include <new>

#include "image/image.h"
#include "image/text_sink.h"
#include "image/text_source.h"

namespace varnel {

namespace {

constexpr const char* kNotHex = "Not in Intel Hex format!";
constexpr const char* kBadChecksum = "Bad hexadecimal checksum!";

// The fields of one Intel HEX record.
class HexFields : public RecordFields {
 public:
  explicit HexFields(TextSource& source) : RecordFields(source, kBadChecksum, kNotHex) {}

  // The checksum that ends a record: added to the sum of the record's bytes it gives zero.
  bool Checksum(uint32_t sum) {
    uint32_t checksum = 0;
    if (!Field(2, checksum)) return false;
    return ((sum + checksum) & 0xFF) == 0 || Fail(kBadChecksum);
  }
};

}  // namespace

int CMyImage::ReadHexFile(const char* fileName) {
  return ReadTextFile(fileName, &CMyImage::ParseHex);
}

int CMyImage::ReadHexText(const char* text, size_t size) {
  TextSource source(text, size);
  return ParseGuarded(source, &CMyImage::ParseHex, size);
}

int CMyImage::ParseHex(TextSource& source) {
  uint16_t line = 1;
  uint32_t upper = 0;
  uint32_t segment = 0;
  uint8_t data[255];
  bool sawRecord = false;
  HexFields fields(source);
  auto fail = [&](const char* what) {
    SetLineError(line, what);
    return 0;
  };

  for (;;) {
    const int c = source.Get();
    if (c == TextSource::kEnd) break;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c == '\r') {
      source.SkipIf('\n');  // CR LF is one line end
      ++line;
      continue;
    }
    if (c == ' ') continue;
    if (c != ':') return fail(kNotHex);
    sawRecord = true;

    uint32_t count = 0, offset = 0, type = 0;
    if (!fields.Field(2, count) || !fields.Field(4, offset) || !fields.Field(2, type)) {
      return fail(fields.Error());
    }
    uint32_t sum = count + (offset >> 8) + offset + type;
    switch (type) {
      case 0x00:
        if (!fields.Bytes(count, data, sum) || !fields.Checksum(sum)) return fail(fields.Error());
        AppendData(upper * 65536u + segment * 16u + offset, count, data);
        break;
      case 0x01:
        // An end record carries no data: its checksum follows the type at once, and nothing
        // after it is read.
        if (!fields.Checksum(sum)) return fail(fields.Error());
        return source.Failed() ? 0 : 1;
      case 0x02:
      case 0x04: {
        uint32_t value = 0;
        if (!fields.Field(4, value) || !fields.Checksum(sum + (value >> 8) + value)) {
          return fail(fields.Error());
        }
        (type == 0x02 ? segment : upper) = value;
        break;
      }
      case 0x03:
      case 0x05:
        if (!fields.Bytes(count, nullptr, sum) || !fields.Checksum(sum)) {
          return fail(fields.Error());
        }
        break;
      default:
        return fail(kNotHex);
    }
  }
  // Read to the end of the text without an end record: sound, but perhaps only part of a file.
  if (sawRecord) cutShort_ = "it has no end record";
  return source.Failed() ? 0 : 1;
}

int CMyImage::WriteHexFile(const char* fileName) const {
  TextSink out(fileName);
  if (!out.Ok()) return 0;
  for (const auto& element : elements_) {
    const uint8_t* bytes = element->Data.data();
    uint64_t current = element->Address;
    const uint64_t end = current + element->Data.size();
    while (current < end) {
      // Block head: a segment of 0, then the upper 16 bits of the address. In this order the
      // block's addresses come out right both for readers that add the segment and the linear
      // address and for readers that let the last of the two records replace the other.
      const auto upper = static_cast<uint32_t>(current >> 16) & 0xFFFFu;
      out.Put(":020000020000FC", 15);
      out.LineEnd();
      out.Put(":02000004", 9);
      out.Hex(upper, 4);
      out.Hex2((0xFAu - (upper >> 8) - upper) & 0xFFu);
      out.LineEnd();
      for (int records = 0; records < 256 && current < end; ++records) {
        const auto low = static_cast<uint32_t>(current) & 0xFFFFu;
        uint64_t n = end - current;
        if (n > 32) n = 32;
        if (n > 0x10000u - low) n = 0x10000u - low;  // a record never runs past a 64 KB boundary
        uint32_t sum = static_cast<uint32_t>(n) + (low >> 8) + low;
        out.Put(':');
        out.Hex2(static_cast<uint32_t>(n));
        out.Hex(low, 4);
        out.Put("00", 2);
        for (uint64_t i = 0; i < n; ++i) {
          out.Hex2(bytes[i]);
          sum += bytes[i];
        }
        out.Hex2((0x100u - (sum & 0xFFu)) & 0xFFu);
        out.LineEnd();
        bytes += n;
        current += n;
        if ((current & 0xFFFFu) == 0) break;  // next 64 KB window: a new block
      }
    }
  }
  out.Put(":00000001FF", 11);
  out.LineEnd();
  return out.Close() ? 1 : 0;
}

}  // namespace varnel
