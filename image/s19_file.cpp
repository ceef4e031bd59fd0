// Motorola S-record reader and writer.
//
// The reader takes S1, S2 and S3 data records, skips S0 headers, tests S5 record counts and stops
// at the first S7, S8 or S9 end record. The writer chooses one record width for the whole file
// from the highest address (S1, S2 or S3), writes 32 data bytes a record and ends the file with
// the matching end record: S9, S8, or S7 for a file of S3 records.
#include <cstdio>

#include "image/image.h"
#include "image/text_sink.h"
#include "image/text_source.h"

namespace varnel {

namespace {

constexpr const char* kNotS19 = "Not in Motorola S19 format!";
constexpr const char* kChecksum = "Checksum error!";

uint32_t ByteSum(uint32_t value) {
  return (value & 0xFF) + ((value >> 8) & 0xFF) + ((value >> 16) & 0xFF) + (value >> 24);
}

// The fields of one S-record.
class S19Fields : public RecordFields {
 public:
  explicit S19Fields(TextSource& source) : RecordFields(source, kChecksum, kNotS19) {}

  // The address or value of the last record without data.
  uint32_t Value() const { return value_; }

  // An S1, S2 or S3 record after its count: the address, `n` data bytes into `data` and the
  // checksum.
  bool Data(uint32_t addressBytes, uint32_t count, uint32_t& address, uint32_t& n, uint8_t* data) {
    // The count covers the address and the checksum at least.
    if (count < addressBytes + 1) return Fail(kNotS19);
    if (!Field(static_cast<int>(2 * addressBytes), address)) return false;
    uint32_t sum = count + ByteSum(address);
    n = count - addressBytes - 1;
    if (!Bytes(n, data, sum)) return false;
    uint32_t checksum = 0;
    if (!Field(2, checksum)) return false;
    return ((sum + checksum) & 0xFF) == 0xFF || Fail(kChecksum);
  }

  // The address (or value) and the checksum of a record without data; true when it is sound.
  bool Tail(uint32_t count, int digits) {
    uint32_t value = 0, checksum = 0;
    if (!Field(digits, value) || !Field(2, checksum)) return false;
    value_ = value;
    return ((count + ByteSum(value) + checksum) & 0xFF) == 0xFF || Fail(kChecksum);
  }

 private:
  uint32_t value_ = 0;
};

// An S0 header is read and discarded without any test: a field without digits ends it, and the
// character there is read as the start of the next record. False when the text ends inside it.
bool SkipHeader(TextSource& source) {
  uint32_t count = 0;
  TextSource::Field header = source.ReadHex(2, count);
  if (header == TextSource::Field::EndOfText) return false;
  for (uint32_t i = 0; header == TextSource::Field::Ok && i < count; ++i) {
    uint32_t byte = 0;
    header = source.ReadHex(2, byte);
    if (header == TextSource::Field::EndOfText) return false;
  }
  return true;
}

// The record types the reader knows: 0 header, 1-3 data, 5 count, 7-9 end.
bool KnownRecord(int kind) {
  return kind == '0' || kind == '1' || kind == '2' || kind == '3' || kind == '5' || kind == '7' ||
         kind == '8' || kind == '9';
}

}  // namespace

int CMyImage::ReadS19File(const char* fileName) {
  return ReadTextFile(fileName, &CMyImage::ParseS19);
}

int CMyImage::ReadS19Text(const char* text, size_t size) {
  TextSource source(text, size);
  return ParseGuarded(source, &CMyImage::ParseS19, size);
}

int CMyImage::ParseS19(TextSource& source) {
  uint16_t line = 1;
  uint8_t data[255];
  uint32_t dataRecords = 0;  // S1, S2 and S3 records read, for the S5 count
  bool sawRecord = false;
  S19Fields fields(source);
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
    if (c != 'S') return fail(kNotS19);
    sawRecord = true;

    const int kind = source.Get();  // the type follows the "S" at once
    if (!KnownRecord(kind)) return fail(kNotS19);
    if (kind == '0') {
      if (!SkipHeader(source)) return fail(kNotS19);
      continue;
    }
    uint32_t count = 0;
    if (!fields.Field(2, count)) return fail(fields.Error());
    switch (kind) {
      case '1':
      case '2':
      case '3': {
        uint32_t address = 0, n = 0;
        const uint32_t addressBytes = static_cast<uint32_t>(kind - '0') + 1;
        if (!fields.Data(addressBytes, count, address, n, data)) return fail(fields.Error());
        AppendData(address, n, data);
        ++dataRecords;
        break;
      }
      case '5':
        if (count != 3) return fail("S5 line 'byte count' error!");
        if (!fields.Tail(count, 4)) return fail(fields.Error());
        if (fields.Value() != (dataRecords & 0xFFFFu) && cutShort_.empty()) {
          char text[96];
          std::snprintf(text, sizeof text,
                        "its S5 record counts %u data records, the file holds %u before it",
                        static_cast<unsigned>(fields.Value()), static_cast<unsigned>(dataRecords));
          cutShort_ = text;
        }
        break;
      default:  // '7', '8', '9': the end record, with a 32-, 24- or 16-bit address
        if (kind == '7' && count != 5) return fail("S7 line 'byte count' error!");
        if (kind == '8' && count != 4) return fail("S8 line 'byte count' error!");
        if (kind == '9' && count != 3 && count != 4) return fail("S9 line 'byte count' error!");
        if (!fields.Tail(count, kind == '7' ? 8 : kind == '8' || count == 4 ? 6 : 4)) {
          return fail(fields.Error());
        }
        return source.Failed() ? 0 : 1;
    }
  }
  // Read to the end of the text without an end record: sound, but perhaps only part of a file.
  if (sawRecord && cutShort_.empty()) cutShort_ = "it has no end record";
  return source.Failed() ? 0 : 1;
}

int CMyImage::WriteS19File(const char* fileName) const {
  uint64_t highest = 0;
  for (const auto& element : elements_) {
    if (element->Data.empty()) continue;
    const uint64_t last = uint64_t{element->Address} + element->Data.size() - 1;
    if (last > highest) highest = last;
  }
  const int addressBytes = highest > 0xFFFFFF ? 4 : highest > 0xFFFF ? 3 : 2;
  const char kind = static_cast<char>('0' + addressBytes - 1);

  TextSink out(fileName);
  if (!out.Ok()) return 0;
  for (const auto& element : elements_) {
    const uint8_t* bytes = element->Data.data();
    uint64_t current = element->Address;
    const uint64_t end = current + element->Data.size();
    while (current < end) {
      uint64_t n = end - current;
      if (n > 32) n = 32;
      const uint64_t toTop = (uint64_t{1} << 32) - (current & 0xFFFFFFFFu);
      if (n > toTop) n = toTop;  // an element past the top of the space goes on at address 0
      uint32_t address = static_cast<uint32_t>(current);
      if (addressBytes == 2) address &= 0xFFFF;
      const auto count = static_cast<uint32_t>(n) + static_cast<uint32_t>(addressBytes) + 1;
      uint32_t sum = count + ByteSum(address);
      out.Put('S');
      out.Put(kind);
      out.Hex2(count);
      out.Hex(address, 2 * addressBytes);
      for (uint64_t i = 0; i < n; ++i) {
        out.Hex2(bytes[i]);
        sum += bytes[i];
      }
      out.Hex2(~sum & 0xFFu);
      out.LineEnd();
      bytes += n;
      current += n;
    }
  }
  if (addressBytes == 2) {
    out.Put("S9030000FC", 10);
  } else if (addressBytes == 3) {
    out.Put("S804000000FB", 12);
  } else {
    out.Put("S70500000000FA", 14);
  }
  out.LineEnd();
  return out.Close() ? 1 : 0;
}

}  // namespace varnel
