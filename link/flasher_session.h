// The loader's side of the RAM flasher: loads its image with WRITE MEMORY, starts it with GO and
// speaks its frames (flasher_frames.h) on the link's port. A request whose answer is lost or
// damaged, or that the flasher received damaged, is sent again with the same sequence number
// (the flasher does not do a repeated write or erase twice); after kFlasherAttempts it fails
// with the cause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/flasher_frames.h"
#include "link/protocol.h"

namespace varnel {

constexpr int kFlasherAttempts = 3;

class FlasherSession {
 public:
  explicit FlasherSession(Link& link) : link_(link) {}

  // Writes `image` (its header's rate patched to the port's rate) at `loadAddress`, starts it
  // and waits for its greeting. The GO's refusal and a silent flasher fail with their causes.
  LinkResult Start(const uint8_t* image, size_t size, uint32_t loadAddress, size_t rateOffset);
  // Moves the line to `rate`: asked at the old rate, then the port follows, then a hello at the
  // new rate. When that hello fails the port goes back and the flasher (after 500 ms without a
  // valid frame) too; the result tells why.
  LinkResult SetRate(uint32_t rate);
  LinkResult Erase(uint32_t firstPage, uint32_t pageCount);  // kFlasherMassErase: everything
  // Up to a page, inside one page; programmed while the next request arrives: its faults are
  // answered by a later request (Sync, or the next Write).
  LinkResult Write(uint32_t address, const uint8_t* data, uint32_t length);
  LinkResult Sync();
  LinkResult Checksum(uint32_t address, uint32_t length, uint32_t& crc);
  LinkResult Read(uint32_t address, uint32_t length, uint8_t* out);
  // The flasher resets into the ROM bootloader (which then waits for 0x7F again); the port goes
  // back to the rate the flasher was loaded at.
  LinkResult Leave();

  // What the flasher said of itself.
  uint32_t Version() const { return version_; }
  uint32_t PageSize() const { return pageSize_; }
  uint32_t FlashKb() const { return flashKb_; }
  uint32_t Rate() const { return rate_; }
  // For a fault answered with an address (ProgramError, WriteProtected): the status and where.
  FlasherStatus LastStatus() const { return lastStatus_; }
  uint32_t LastAddress() const { return lastAddress_; }

 private:
  LinkResult Exchange(FlasherCommand command, const std::vector<uint8_t>& payload,
                      uint32_t timeoutMs, FlasherAnswer& answer);
  LinkResult Await(uint32_t timeoutMs, FlasherAnswer& answer);
  LinkResult AwaitWithin(uint32_t timeoutMs, FlasherAnswer& answer);
  LinkResult Configure(uint32_t rate);
  void TakeHello(const FlasherAnswer& answer);

  Link& link_;
  uint8_t sequence_ = 0;
  uint32_t version_ = 0, pageSize_ = 0, flashKb_ = 0, rate_ = 0;
  uint32_t startRate_ = 0;  // the port's rate when the flasher was loaded
  FlasherStatus lastStatus_ = FlasherStatus::Ok;
  uint32_t lastAddress_ = 0;
};

}  // namespace varnel
