// The frames the loader and the RAM flasher exchange. Both ways: a sync byte, the command, a
// sequence number, a status (0 in a request), the payload's length and its complement (16 bits
// each, little-endian), the payload padded with zeros to whole words, and the CRC-32 of all of
// it as the controller's CRC unit computes it over little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

enum class FlasherCommand : uint8_t {
  Hello = 1,
  SetRate = 2,
  Erase = 3,     // first page, page count (32 bits each); first page kFlasherMassErase: all
  Write = 4,     // address, then up to a page of data (an even count, inside one page)
  Checksum = 5,  // address, length (words): the CRC of the range
  Read = 6,      // address, length (up to a page)
  Leave = 7,     // answered, then a reset into the ROM bootloader
  Sync = 8,      // waits for the page being programmed; answers with the first fault
};

enum class FlasherStatus : uint8_t {
  Ok = 0,
  BadFrame = 1,        // the request arrived damaged: send it again
  ProgramError = 2,    // with the address of the half-word that did not take its value
  WriteProtected = 3,  // with the address of the protected page
  BadAddress = 4,
  BadCommand = 5,
  BadArgument = 6,
};

constexpr uint8_t kFlasherRequestSync = 0x5A;
constexpr uint8_t kFlasherAnswerSync = 0xA5;
constexpr uint32_t kFlasherMassErase = 0xFFFFFFFF;
constexpr size_t kFlasherMaxPayload = 2048 + 8;

// The text of a status for messages ("a programming error").
const char* FlasherStatusText(FlasherStatus status);

// The controller's CRC unit: CRC-32 with the polynomial 0x04C11DB7, most significant bit first,
// no reflection, no final XOR, fed 32-bit little-endian words. `length` is a multiple of 4.
uint32_t CrcUnit(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFF);

std::vector<uint8_t> EncodeFlasherRequest(FlasherCommand command, uint8_t sequence,
                                          const std::vector<uint8_t>& payload);

struct FlasherAnswer {
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  FlasherStatus Status = FlasherStatus::Ok;
  std::vector<uint8_t> Payload;
};

// Takes an answer apart byte by byte. Bytes before a sync are skipped (noise on the line).
class FlasherAnswerParser {
 public:
  enum class Step { More, Done, Damaged };
  Step Feed(uint8_t byte);
  // Complete after Done.
  const FlasherAnswer& Answer() const { return answer_; }
  // After Damaged: what was wrong ("the CRC does not match").
  const std::string& Damage() const { return damage_; }
  void Restart();

 private:
  std::vector<uint8_t> frame_;
  size_t need_ = 0;
  FlasherAnswer answer_;
  std::string damage_;
};

// Little-endian fields of the payloads.
void PutLe32(std::vector<uint8_t>& out, uint32_t value);
uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace varnel
