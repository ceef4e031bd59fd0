// The device while code started by GO runs from RAM on the emulated core: the host's bytes go
// to the USART model, the bytes the program sends come back as answers, and a reset the program
// asks for restarts the controller (into the bootloader while BOOT0 is high).
#include <algorithm>

#include "sim/device.h"

namespace varnel::sim {
namespace {

// The peripherals the models cover are those of the F1 lines with 1 KB or 2 KB pages and one
// flash bank.
bool CoreFits(const Profile& profile) {
  return profile.ProductId == 0x410 || profile.ProductId == 0x412 || profile.ProductId == 0x414;
}

}  // namespace

void Device::StartCore() {
  coreFault_.clear();
  if (!config_.RunRamCode || !RamCoreAvailable() || !CoreFits(DeviceProfile())) {
    state_ = State::Application;  // the jump happened; nothing here models what runs
    return;
  }
  core_ = StartRamCore(memory_, config_.FlashTiming, address_, coreFault_);
  if (!core_) {
    state_ = State::Application;
    return;
  }
  core_->Io().SetHostRate(hostRate_);
  ramBytes_ = 0;
  state_ = State::RamCode;
}

void Device::ToCore(uint8_t byte) {
  ++ramBytes_;
  const auto has = [this](const std::vector<uint64_t>& list) {
    return std::find(list.begin(), list.end(), ramBytes_) != list.end();
  };
  if (config_.RamResetAtByte == ramBytes_) {
    core_.reset();
    Restart();
    return;
  }
  if (has(config_.RamLostBytes)) return;
  if (has(config_.RamFlippedBytes)) byte = static_cast<uint8_t>(byte ^ 0x10);
  core_->Io().HostSends(&byte, 1);
}

void Device::SetHostRate(uint32_t baud) {
  hostRate_ = baud;
  if (core_) core_->Io().SetHostRate(baud);
}

void Device::Advance(uint64_t ns) {
  if (state_ != State::RamCode) return;
  core_->Run(ns);
  AfterCoreRan();
}

uint64_t Device::WaitForAnswer(uint64_t us) {
  if (state_ != State::RamCode || us == 0 || !out_.empty()) return 0;
  const uint64_t start = core_->Io().NowNs();
  core_->Run(us * 1000, true);
  const uint64_t passedNs = core_->Io().NowNs() - start;
  AfterCoreRan();
  return std::clamp<uint64_t>((passedNs + 999) / 1000, 1, us);
}

void Device::AfterCoreRan() {
  for (const LineByte& b : core_->Io().TakeSent()) out_.push_back({b.Byte, 0});
  switch (core_->CurrentState()) {
    case RamCore::State::Running:
      return;
    case RamCore::State::Reset:
      core_->SaveRam(memory_);
      core_.reset();
      Restart();
      return;
    case RamCore::State::Stopped:
      // A stopped core is a controller that hangs: silent until the next reset.
      coreFault_ = core_->FaultText();
      core_->SaveRam(memory_);
      core_.reset();
      state_ = State::Application;
      return;
  }
}

}  // namespace varnel::sim
