// The simulated Varnel device: a byte-level model of the controller's USART bootloader.
//
// Device is the device's side of a serial line (DevicePort): the host's bytes go in through
// Receive, the answers come out through Transmit, and RTS/DTR drive the reset wiring (BOOT0
// follows DTR; RTS lowered holds the controller in reset; released with BOOT0 high it runs the
// bootloader, with BOOT0 low the application, which ignores bootloader traffic). The model is
// deterministic and never sleeps: the time its flash operations would take is attached to the
// answer bytes, for a program that paces them (varnel-devsim).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/device_port.h"
#include "sim/memory.h"
#include "sim/profiles.h"
#include "sim/ram_core.h"

namespace varnel::sim {

// The command codes the simulated bootloader answers, and the byte that starts it.
enum class Opcode : uint8_t {
  Get = 0x00,
  GetVersion = 0x01,
  GetId = 0x02,
  ReadMemory = 0x11,
  Go = 0x21,
  WriteMemory = 0x31,
  Erase = 0x43,
  ExtendedErase = 0x44,
  WriteProtect = 0x63,
  WriteUnprotect75 = 0x71,
  WriteUnprotect = 0x73,
  ReadoutProtect = 0x82,
  ReadoutUnprotect = 0x92,
};
constexpr uint8_t kActivationByte = 0x7F;

constexpr uint8_t CodeOf(Opcode opcode) {
  return static_cast<uint8_t>(opcode);
}

// What an injected fault does.
enum class FaultKind { Nack, Silence, Garbage, Disconnect };

// A fault injected at a chosen step.
constexpr uint32_t kEveryOccurrence = 0;

struct Fault {
  FaultKind Kind = FaultKind::Nack;
  // Nack, Silence, Garbage: the command code (0x7F: the activation byte), which occurrence of it
  // (1 = the first), and which of its answers (1 = the acknowledge after the code).
  uint8_t Code = 0;
  uint32_t Occurrence = 1;  // kEveryOccurrence: each time the command comes
  uint32_t Answer = 1;
  std::vector<uint8_t> Garbage = {0xDE, 0xAD};  // Garbage: sent in place of that answer
  uint64_t AfterBytes = 0;                      // Disconnect: after this many received bytes
};

enum class EchoMode {
  Off,
  Echo,    // the device expects every byte it sends to be echoed back before it goes on
  Listen,  // the line returns every byte the host sends: the device hears them back at once
};

struct DeviceConfig {
  uint16_t ProductId = 0x414;
  uint32_t FlashSize = 0;             // 0: the product's size
  uint32_t PageSize = 0;              // 0: the product's page size (paged parts only)
  std::optional<uint8_t> Version;     // bootloader version; default from the product and erase
  std::optional<bool> ExtendedErase;  // offer 0x44 instead of 0x43; default from the product
  bool Ack75 = false;                 // the 0x75 acknowledge variant
  EchoMode Echo = EchoMode::Off;
  bool FlashTiming = false;  // attach erase and programming times to the answers
  std::vector<Fault> Faults;
  std::vector<uint32_t> CorruptBytes;  // flash addresses that keep a wrong value when programmed
  bool Rdp = false;                    // start readout protected
  std::optional<uint32_t> Wrp;         // start with these WRP bits (as the option bytes hold them)
  bool StartInApplication = false;     // as if released from reset with BOOT0 low
  // Sent right after every release from reset, before the bootloader or the application listens:
  // a boot banner, the noise of a line that settles.
  std::string Chatter;
  std::vector<uint8_t> UniqueId;  // 12 bytes: the unique device ID; empty: the default
  // GO to RAM runs the code there on the emulated core (where the build has one and the part is
  // an F1 with the peripherals the models cover); off: GO only leaves the bootloader.
  bool RunRamCode = true;
  // Faults on the line while code runs in RAM, by the count of host bytes since GO (1 = the
  // first): a byte lost, a byte with a bit flipped, a reset of the controller (BOOT0 as it is).
  std::vector<uint64_t> RamLostBytes;
  std::vector<uint64_t> RamFlippedBytes;
  uint64_t RamResetAtByte = 0;  // 0: none
};

// Datasheet figures the flash timing uses. F1 (F103 high-density): 16-bit programming 52.5 us
// typical; page and mass erase have only minimum and maximum (20-40 ms), we take the maximum.
// F2/F4 (x32 parallelism): sector erase by size and mass erase by flash size, typical values
// (the maximum is twice as long): 16 KB 250 ms, 64 KB 550 ms, 128 KB 1 s, 8 s per megabyte.
constexpr uint64_t kHalfWordProgramNs = 52500;
constexpr uint64_t kPageEraseNs = 40000000;
constexpr uint64_t kMassEraseNs = 40000000;
constexpr uint64_t kSector16KEraseNs = 250000000;
constexpr uint64_t kSector64KEraseNs = 550000000;
constexpr uint64_t kSector128KEraseNs = 1000000000;
constexpr uint64_t kSectorMassErasePerMegabyteNs = 8000000000;

// The time an erase takes on the part `profile` describes: one unit of `unitSize` bytes, or the
// whole flash of `flashSize` bytes.
uint64_t UnitEraseNs(const Profile& profile, uint32_t unitSize);
uint64_t MassEraseNs(const Profile& profile, uint32_t flashSize);

// The name of a bootloader command code for traces ("READ MEMORY"), "activation" for 0x7F and
// "unknown" for a code the bootloader does not have.
const char* CommandName(uint8_t code);

class Device : public varnel::DevicePort {
 public:
  enum class State {
    Reset,         // held in reset by RTS
    Application,   // running the application: bootloader traffic is ignored
    WaitInit,      // bootloader started, waiting for 0x7F
    Command,       // bootloader active, waiting for a command
    Busy,          // inside a command, waiting for more of its bytes
    Disconnected,  // the line is gone (fault injection)
    RamCode,       // running the code GO started in RAM on the emulated core
  };

  explicit Device(const DeviceConfig& config);

  // DevicePort
  void Receive(const uint8_t* data, size_t count) override;
  size_t Transmit(uint8_t* out, size_t max) override;
  void SetRts(bool raised) override;
  void SetDtr(bool raised) override;

  // Like Transmit, also giving for each byte the time (ns) the device spends before sending it.
  size_t TransmitTimed(uint8_t* out, uint64_t* delayNs, size_t max);
  // Bytes the device has queued (some may be held back until echoes arrive).
  size_t Pending() const { return out_.size(); }

  State CurrentState() const { return state_; }
  bool Disconnected() const { return state_ == State::Disconnected; }
  uint8_t AckByte() const { return ack_; }
  uint8_t Version() const { return version_; }
  bool OffersExtendedErase() const { return extendedErase_; }
  std::vector<uint8_t> CommandList() const;  // what GET lists
  Memory& DeviceMemory() { return memory_; }
  const Memory& DeviceMemory() const { return memory_; }
  const Profile& DeviceProfile() const { return memory_.DeviceProfile(); }

  // Counters for tests and the trace.
  uint32_t Resets() const { return resets_; }
  // Every command code the bootloader took in, in order, offered or not, and 0x7F for each
  // activation: what the host asked of it.
  const std::vector<uint8_t>& ReceivedCodes() const { return receivedCodes_; }
  uint32_t EchoMismatches() const { return echoMismatches_; }
  uint64_t ReceivedBytes() const { return received_; }

  // Restarts the controller as a reset with the current BOOT0 level does.
  void Restart();

  // The code GO started in RAM (ram_core.h). The host's bytes reach its USART at the host's
  // rate (SetHostRate; 0: the rate the USART uses); its time moves on only when asked: by
  // Advance (the pty program, following the wall clock) or WaitForAnswer (the in-memory line,
  // following the host's waits). Outside RamCode all of them do nothing.
  bool CoreRunning() const { return state_ == State::RamCode; }
  void Advance(uint64_t ns);
  uint64_t WaitForAnswer(uint64_t us) override;
  void SetHostRate(uint32_t baud);
  // Why the core stopped (an access no model covers, an exception) or could not start; empty
  // while it runs or after it reset the controller.
  const std::string& CoreFault() const { return coreFault_; }
  // The models of the running core; null outside RamCode.
  Peripherals* CoreIo() { return core_ ? &core_->Io() : nullptr; }

 private:
  using Handler = void (Device::*)(const uint8_t* bytes);

  void Feed(uint8_t byte);
  void Expect(size_t count, Handler handler);
  void Emit(uint8_t byte);
  void Ack() { Emit(ack_); }
  void Nack() { Emit(kNack); }
  void EndCommand();         // back to waiting for a command
  void ResetAfterCommand();  // the commands that end in a system reset
  bool FaultHere();          // a fault at this answer: emits it, abandons the command
  bool AcceptsUnderRdp(uint8_t code) const;
  bool Offers(uint8_t code) const;
  bool ChecksumOk(const uint8_t* bytes, size_t count, uint8_t checksum) const;

  void OnInit(const uint8_t* b);
  void OnCode(const uint8_t* b);
  void Dispatch(uint8_t code);
  // WRITE UNPROTECT, READOUT PROTECT, READOUT UNPROTECT: the work between two ACKs, then a reset.
  void ProtectionCommand(Opcode opcode);
  void OnReadAddress(const uint8_t* b);
  void OnReadCount(const uint8_t* b);
  void OnGoAddress(const uint8_t* b);
  void OnWriteAddress(const uint8_t* b);
  void OnWriteCount(const uint8_t* b);
  void OnWriteData(const uint8_t* b);
  void OnEraseCount(const uint8_t* b);
  void OnEraseList(const uint8_t* b);
  void OnExtEraseCount(const uint8_t* b);
  void OnExtEraseSpecial(const uint8_t* b);
  // The erase of everything, when the request was sound and the part has one; else a NACK.
  void MassErase(bool requestSound);
  void OnExtEraseList(const uint8_t* b);
  void OnProtectCount(const uint8_t* b);
  void OnProtectList(const uint8_t* b);
  void GetCommandAnswer();
  void GetVersionAnswer();
  void GetIdAnswer();

  static constexpr uint8_t kNack = 0x1F;

  DeviceConfig config_;
  Memory memory_;
  uint8_t ack_;
  uint8_t version_;
  bool extendedErase_;
  bool variant79_;

  State state_ = State::WaitInit;
  bool rts_ = true;
  bool boot0_ = true;
  std::vector<uint8_t> in_;
  size_t need_ = 1;
  Handler handler_ = nullptr;

  struct OutByte {
    uint8_t Byte;
    uint64_t DelayNs;
  };
  std::deque<OutByte> out_;
  uint64_t pendingDelayNs_ = 0;
  std::deque<uint8_t> awaitedEcho_;  // sent bytes whose echo has not come back yet

  // The command in progress.
  uint8_t code_ = 0;
  uint32_t answerIndex_ = 0;
  uint32_t address_ = 0;
  size_t count_ = 0;
  uint8_t pendingCount_ = 0;  // the count byte(s), folded into the list's checksum
  uint16_t extCode_ = 0;
  std::vector<uint32_t> codeCounts_ = std::vector<uint32_t>(256, 0);

  void StartCore();
  void AfterCoreRan();

  std::unique_ptr<RamCore> core_;
  std::string coreFault_;
  uint32_t hostRate_ = 0;
  uint64_t ramBytes_ = 0;  // host bytes since GO started the core
  void ToCore(uint8_t byte);

  std::vector<uint8_t> receivedCodes_;
  uint32_t resets_ = 0;
  uint32_t echoMismatches_ = 0;
  uint64_t received_ = 0;
};

}  // namespace varnel::sim
