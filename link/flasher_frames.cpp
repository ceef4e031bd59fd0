// The frame codec of flasher_frames.h.
#include "link/flasher_frames.h"

namespace varnel {

const char* FlasherStatusText(FlasherStatus status) {
  switch (status) {
    case FlasherStatus::Ok:
      return "done";
    case FlasherStatus::BadFrame:
      return "a damaged frame";
    case FlasherStatus::ProgramError:
      return "a programming error";
    case FlasherStatus::WriteProtected:
      return "a write-protected page";
    case FlasherStatus::BadAddress:
      return "an address outside the flash";
    case FlasherStatus::BadCommand:
      return "an unknown command";
    case FlasherStatus::BadArgument:
      return "a malformed request";
  }
  return "an unknown status";
}

uint32_t CrcUnit(const uint8_t* data, size_t length, uint32_t crc) {
  for (size_t i = 0; i + 4 <= length; i += 4) {
    crc ^= uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
           uint32_t{data[i + 3]} << 24;
    for (int bit = 0; bit < 32; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  }
  return crc;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetLe32(const std::vector<uint8_t>& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

namespace {

std::vector<uint8_t> Frame(uint8_t sync, uint8_t command, uint8_t sequence, uint8_t status,
                           const std::vector<uint8_t>& payload) {
  const auto length = static_cast<uint16_t>(payload.size());
  const auto check = static_cast<uint16_t>(~length);
  // Built by appending into reserved room (GCC 12 reports a false -Warray-bounds for an insert
  // after a braced list).
  std::vector<uint8_t> f;
  f.reserve(8 + payload.size() + 8);
  for (uint8_t b : {sync, command, sequence, status, static_cast<uint8_t>(length),
                    static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(check),
                    static_cast<uint8_t>(check >> 8)}) {
    f.push_back(b);
  }
  for (uint8_t b : payload) f.push_back(b);
  while (f.size() % 4 != 0) f.push_back(0);
  PutLe32(f, CrcUnit(f.data(), f.size()));
  return f;
}

}  // namespace

std::vector<uint8_t> EncodeFlasherRequest(FlasherCommand command, uint8_t sequence,
                                          const std::vector<uint8_t>& payload) {
  return Frame(kFlasherRequestSync, static_cast<uint8_t>(command), sequence, 0, payload);
}

void FlasherAnswerParser::Restart() {
  frame_.clear();
  need_ = 0;
  damage_.clear();
}

FlasherAnswerParser::Step FlasherAnswerParser::Feed(uint8_t byte) {
  if (frame_.empty() && byte != kFlasherAnswerSync) return Step::More;
  frame_.push_back(byte);
  if (frame_.size() == 8) {
    const size_t length = frame_[4] | size_t{frame_[5]} << 8;
    const size_t check = frame_[6] | size_t{frame_[7]} << 8;
    if ((length ^ check) != 0xFFFF || length > kFlasherMaxPayload) {
      damage_ = "a damaged header";
      frame_.clear();
      return Step::Damaged;
    }
    need_ = 8 + (length + 3) / 4 * 4 + 4;
  }
  if (frame_.size() < 8 || frame_.size() < need_) return Step::More;
  const uint32_t crc = CrcUnit(frame_.data(), need_ - 4);
  if (crc != GetLe32(frame_, need_ - 4)) {
    damage_ = "a CRC that does not match";
    frame_.clear();
    return Step::Damaged;
  }
  const size_t length = frame_[4] | size_t{frame_[5]} << 8;
  answer_.Command = frame_[1];
  answer_.Sequence = frame_[2];
  answer_.Status = static_cast<FlasherStatus>(frame_[3]);
  answer_.Payload.assign(frame_.begin() + 8, frame_.begin() + 8 + static_cast<long>(length));
  frame_.clear();
  return Step::Done;
}

}  // namespace varnel
