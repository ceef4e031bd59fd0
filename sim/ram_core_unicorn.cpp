// The emulated core on Unicorn (ARM, Thumb, Cortex-M3). RAM is plain emulator memory; flash,
// system memory and every peripheral block are mapped as I/O that calls the models. Time: every
// executed block counts one cycle per half-word of its code (a Cortex-M3 runs most Thumb-2
// instructions in one cycle); a program that only re-reads status registers is waiting, and its
// time jumps to the next moment a model changes, as if it had spun that long.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "sim/ram_core.h"

namespace varnel::sim {
namespace {

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
  return text;
}

struct IoBlock {
  uint32_t Base;
  uint32_t Size;
};

// Reads of the same status register that return what they returned last time, in a row, after
// which the program is taken to be waiting.
constexpr int kIdlePolls = 6;
constexpr uint64_t kSliceNs = 20000000;

class UnicornCore final : public RamCore {
 public:
  UnicornCore(Memory& memory, bool flashTiming) : memory_(memory), io_(memory, flashTiming) {}
  ~UnicornCore() override {
    if (uc_) uc_close(uc_);
  }
  UnicornCore(const UnicornCore&) = delete;
  UnicornCore& operator=(const UnicornCore&) = delete;

  bool Start(uint32_t address, std::string& error) {
    if (!Check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
               "open", error) ||
        !Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "cpu model", error)) {
      return false;
    }
    const Profile& p = memory_.DeviceProfile();
    ramSize_ = p.RamEnd - kRamBase;
    if (!Check(uc_mem_map(uc_, kRamBase, ramSize_, UC_PROT_ALL), "RAM", error) ||
        !Check(uc_mem_write(uc_, kRamBase, memory_.Ram().data(), ramSize_), "RAM", error)) {
      return false;
    }
    const IoBlock blocks[] = {{kFlashBase, memory_.FlashSize()},
                              {p.SystemStart & ~0xFFFu, 0x1000},
                              {0x40010800, 0x400},
                              {0x40013800, 0x400},
                              {0x40021000, 0x400},
                              {0x40022000, 0x400},
                              {0x40023000, 0x400},
                              {0xE000E000, 0x1000}};
    refs_.reserve(std::size(blocks));
    for (const IoBlock& b : blocks) {
      refs_.push_back({this, b.Base});
      BlockRef* ref = &refs_.back();
      if (!Check(uc_mmio_map(uc_, b.Base, b.Size, &UnicornCore::OnRead, ref, &UnicornCore::OnWrite,
                             ref),
                 "I/O at " + Hex(b.Base), error)) {
        return false;
      }
    }
    uc_hook hook;
    if (!Check(
            uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, 1, 0),
            "block hook", error) ||
        !Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnInvalid),
                           this, 1, 0),
               "access hook", error)) {
      return false;
    }
    uint32_t vector[2] = {};
    if (!memory_.Read(address, 8, reinterpret_cast<uint8_t*>(vector))) {
      error = "GO address " + Hex(address) + " is not readable";
      return false;
    }
    int sp = static_cast<int>(vector[0]);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    pc_ = vector[1];
    return true;
  }

  void Run(uint64_t ns, bool untilOutput) override {
    const uint64_t end = io_.NowNs() + ns;
    untilOutput_ = untilOutput;
    while (state_ == State::Running && io_.NowNs() < end && !(untilOutput && io_.HasSent())) {
      endNs_ = std::min(end, io_.NowNs() + kSliceNs);
      budget_ = Budget();
      const uc_err err = uc_emu_start(uc_, pc_ | 1u, 0xFFFFFFFFu, 0, 0);
      Flush();
      int pc = 0;
      uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
      pc_ = static_cast<uint32_t>(pc);
      if (err != UC_ERR_OK && state_ == State::Running) {
        Stop("the core stopped at " + Hex(pc_) + ": " + uc_strerror(err));
      }
      if (state_ == State::Running && io_.ResetRequested()) state_ = State::Reset;
    }
  }

  State CurrentState() const override { return state_; }
  const std::string& FaultText() const override { return fault_; }
  Peripherals& Io() override { return io_; }
  void SaveRam(Memory& memory) const override {
    std::vector<uint8_t> ram(ramSize_);
    uc_mem_read(uc_, kRamBase, ram.data(), ramSize_);
    memory.WriteRam(kRamBase, ram.data(), ramSize_);
  }

 private:
  static bool Check(uc_err err, const std::string& what, std::string& error) {
    if (err == UC_ERR_OK) return true;
    error = "emulated core: " + what + ": " + uc_strerror(err);
    return false;
  }

  int64_t Budget() const {
    const uint64_t now = io_.NowNs();
    if (now >= endNs_) return 0;
    const uint64_t hz = io_.CoreHz();
    return static_cast<int64_t>((endNs_ - now) * hz / 1000000000ull) + 1;
  }

  void Flush() {
    if (pending_ == 0) return;
    io_.AdvanceCycles(pending_);
    pending_ = 0;
  }

  void Stop(const std::string& why) {
    if (state_ == State::Running) {
      state_ = State::Stopped;
      fault_ = why;
    }
    uc_emu_stop(uc_);
  }

  std::string Where() {
    int pc = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    return " (code at " + Hex(static_cast<uint32_t>(pc)) + ")";
  }

  // Reads that each return what the same register returned the last time, in a row: after a
  // few, the program is waiting, and the time jumps to the next change of any model (within
  // the slice). A write, or a read with a new value, ends the row.
  void NotePoll(uint32_t address, uint32_t value) {
    Seen* slot = nullptr;
    for (Seen& s : seen_) {
      if (s.Address == address || (slot == nullptr && s.Address == 0)) slot = &s;
      if (s.Address == address) break;
    }
    if (slot == nullptr) slot = &seen_[address % seen_.size()];
    const bool same = slot->Address == address && slot->Value == value;
    slot->Address = address;
    slot->Value = value;
    if (!same) {
      polls_ = 0;
      return;
    }
    if (++polls_ < kIdlePolls) return;
    polls_ = 0;
    const uint64_t next = std::min(io_.NextEventNs(), endNs_);
    if (next > io_.NowNs()) {
      io_.AdvanceTo(next);
      budget_ = Budget();
      if (budget_ <= 0) uc_emu_stop(uc_);
    }
  }

  static void OnBlock(uc_engine*, uint64_t, uint32_t size, void* self) {
    auto* core = static_cast<UnicornCore*>(self);
    const uint64_t cycles = std::max<uint32_t>(size / 2, 1);
    core->pending_ += cycles;
    core->budget_ -= static_cast<int64_t>(cycles);
    if (core->budget_ <= 0) uc_emu_stop(core->uc_);
  }

  // Unicorn hands I/O callbacks the offset inside the mapped block; each block's reference
  // carries its base.
  struct BlockRef {
    UnicornCore* Core;
    uint32_t Base;
  };

  static uint64_t OnRead(uc_engine*, uint64_t offset, unsigned size, void* ref) {
    UnicornCore* core = static_cast<BlockRef*>(ref)->Core;
    core->Flush();
    const uint32_t address = static_cast<BlockRef*>(ref)->Base + static_cast<uint32_t>(offset);
    uint32_t value = 0;
    if (!core->io_.Read(address, size, value)) {
      core->Stop(core->io_.Fault() + core->Where());
      return 0;
    }
    core->NotePoll(address, value);
    if (core->untilOutput_ && core->io_.HasSent()) uc_emu_stop(core->uc_);
    return value;
  }

  static void OnWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ref) {
    UnicornCore* core = static_cast<BlockRef*>(ref)->Core;
    core->Flush();
    const uint32_t address = static_cast<BlockRef*>(ref)->Base + static_cast<uint32_t>(offset);
    core->polls_ = 0;
    if (!core->io_.Write(address, size, static_cast<uint32_t>(value))) {
      core->Stop(core->io_.Fault() + core->Where());
    } else if (core->io_.ResetRequested()) {
      core->state_ = State::Reset;
      uc_emu_stop(core->uc_);
    }
  }

  static bool OnInvalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                        void* self) {
    auto* core = static_cast<UnicornCore*>(self);
    const char* what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT   ? "fetch"
                       : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write"
                                                                                    : "read";
    core->Stop(std::string(what) + " of " + std::to_string(size) + " bytes at " + Hex(address) +
               ": no model covers it" + core->Where());
    return false;
  }

  Memory& memory_;
  Peripherals io_;
  uc_engine* uc_ = nullptr;
  std::vector<BlockRef> refs_;
  uint32_t ramSize_ = 0;
  uint32_t pc_ = 0;
  State state_ = State::Running;
  std::string fault_;
  uint64_t endNs_ = 0;
  int64_t budget_ = 0;
  bool untilOutput_ = false;
  uint64_t pending_ = 0;
  struct Seen {
    uint32_t Address = 0, Value = 0;
  };
  std::array<Seen, 8> seen_{};
  int polls_ = 0;
};

}  // namespace

bool RamCoreAvailable() {
  return true;
}

std::unique_ptr<RamCore> StartRamCore(Memory& memory, bool flashTiming, uint32_t address,
                                      std::string& error) {
  auto core = std::make_unique<UnicornCore>(memory, flashTiming);
  if (!core->Start(address, error)) return nullptr;
  return core;
}

}  // namespace varnel::sim
