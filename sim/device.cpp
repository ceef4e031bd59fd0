// The device's line handling: bytes in and out, the echo modes, the reset wiring and the
// injected faults. The bootloader's commands are in bootloader_commands.cpp.
#include "sim/device.h"

#include <algorithm>

namespace varnel::sim {
namespace {

// Moves bytes between the host and the command handlers as a state machine. Receive settles
// awaited echoes and gives other bytes to Feed, which collects as many as Expect asked for and
// then calls the waiting handler. Handlers answer through Emit, which queues bytes in out_ until
// Transmit or TransmitTimed takes them. A restart picks the next state from rts_ and boot0_, while
// Disconnected is never left.
Profile ProfileFor(uint16_t productId) {
  if (const Profile* p = FindProfile(productId)) return *p;
  // An unknown identifier answers GET ID with itself on the default controller.
  Profile p = *FindProfile(0x414);
  p.ProductId = productId;
  p.Name = "unknown";
  return p;
}

}  // namespace

Device::Device(const DeviceConfig& config)
    : config_(config), memory_(ProfileFor(config.ProductId), config.FlashSize, config.PageSize) {
  const Profile& p = memory_.DeviceProfile();
  extendedErase_ = config.ExtendedErase.value_or(p.ExtendedErase);
  if (config.Version) {
    version_ = *config.Version;
  } else if (extendedErase_ == p.ExtendedErase) {
    version_ = p.Version;
  } else {
    // The profile's version belongs to its own erase command, so a configuration that switches the
    // erase kind gets 0x30 for extended erase and 0x22 for plain.
    version_ = extendedErase_ ? 0x30 : 0x22;
  }
  variant79_ = !config.Ack75;
  ack_ = variant79_ ? 0x79 : 0x75;
  if (config.Wrp) memory_.SetWrpWord(*config.Wrp);
  if (config.Rdp) memory_.SetReadoutProtection(true);
  for (uint32_t address : config.CorruptBytes) memory_.AddCorruptCell(address);
  if (!config.UniqueId.empty()) memory_.SetUniqueId(config.UniqueId);
  boot0_ = !config.StartInApplication;
  state_ = boot0_ ? State::WaitInit : State::Application;
  for (const Fault& f : config_.Faults) {
    // Receive tests for disconnection only after a byte has come in, so a limit of 0 must be
    // applied here.
    if (f.Kind == FaultKind::Disconnect && f.AfterBytes == 0) state_ = State::Disconnected;
  }
}

void Device::Receive(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (state_ == State::Disconnected) return;
    const uint8_t byte = data[i];
    ++received_;
    if (state_ == State::RamCode) {
      // The program in RAM hears the line through its USART.
      ToCore(byte);
    } else if (config_.Echo == EchoMode::Echo && !awaitedEcho_.empty()) {
      // The host returns what the device sent; the device checks it and goes on.
      if (byte != awaitedEcho_.front()) ++echoMismatches_;
      awaitedEcho_.pop_front();
    } else {
      if (config_.Echo == EchoMode::Listen) out_.push_back({byte, 0});
      Feed(byte);
    }
    for (const Fault& f : config_.Faults) {
      if (f.Kind == FaultKind::Disconnect && received_ >= f.AfterBytes) {
        state_ = State::Disconnected;
        out_.clear();
        awaitedEcho_.clear();
        return;
      }
    }
  }
}

size_t Device::Transmit(uint8_t* out, size_t max) {
  size_t n = 0;
  while (n < max && !out_.empty()) {
    // Each byte sent in Echo mode waits for its echo, so one call yields at most one byte.
    if (config_.Echo == EchoMode::Echo && !awaitedEcho_.empty()) break;
    out[n++] = out_.front().Byte;
    if (config_.Echo == EchoMode::Echo) awaitedEcho_.push_back(out_.front().Byte);
    out_.pop_front();
  }
  return n;
}

size_t Device::TransmitTimed(uint8_t* out, uint64_t* delayNs, size_t max) {
  size_t n = 0;
  while (n < max && !out_.empty()) {
    // Without this test Transmit would return 0 while an echo is awaited and the loop would not
    // end.
    if (config_.Echo == EchoMode::Echo && !awaitedEcho_.empty()) break;
    delayNs[n] = out_.front().DelayNs;
    const size_t got = Transmit(out + n, 1);
    n += got;
  }
  return n;
}

void Device::SetRts(bool raised) {
  if (state_ == State::Disconnected) return;
  const bool was = rts_;
  rts_ = raised;
  if (!raised) {
    // Held in reset: the controller neither listens nor talks.
    if (core_) core_->SaveRam(memory_);
    core_.reset();
    state_ = State::Reset;
    in_.clear();
    out_.clear();
    awaitedEcho_.clear();
    pendingDelayNs_ = 0;
  } else if (!was) {
    Restart();
  }
}

void Device::SetDtr(bool raised) {
  // Only the level is stored; it takes effect at the next restart.
  boot0_ = raised;
}

void Device::Restart() {
  if (state_ == State::Disconnected) return;
  ++resets_;
  if (core_) core_->SaveRam(memory_);
  core_.reset();
  in_.clear();
  handler_ = nullptr;
  if (!rts_) {
    state_ = State::Reset;
  } else {
    state_ = boot0_ ? State::WaitInit : State::Application;
    for (char c : config_.Chatter) out_.push_back({static_cast<uint8_t>(c), 0});
  }
}

void Device::Feed(uint8_t byte) {
  switch (state_) {
    case State::Reset:
    case State::Application:
    case State::Disconnected:
    case State::RamCode:
      return;
    case State::WaitInit:
      if (byte == kActivationByte) OnInit(&byte);
      return;
    case State::Command:
    case State::Busy:
      break;
  }
  in_.push_back(byte);
  if (in_.size() < need_ || handler_ == nullptr) return;
  const std::vector<uint8_t> bytes = std::move(in_);
  in_.clear();
  const Handler handler = handler_;
  handler_ = nullptr;
  (this->*handler)(bytes.data());
}

void Device::Expect(size_t count, Handler handler) {
  in_.clear();
  need_ = count;
  handler_ = handler;
  state_ = State::Busy;
}

void Device::EndCommand() {
  Expect(variant79_ ? 2 : 1, &Device::OnCode);
  // Must come after Expect, which sets Busy.
  state_ = State::Command;
}

void Device::ResetAfterCommand() {
  Restart();
}

void Device::Emit(uint8_t byte) {
  out_.push_back({byte, pendingDelayNs_});
  // The delay belongs to the first byte of an answer; the bytes after it follow at once.
  pendingDelayNs_ = 0;
}

// The first matching fault wins, and Silence matches without emitting anything. For WRITE MEMORY,
// Answer 3 with Occurrence 2 hits the second write after its data arrived, before it is
// programmed.
bool Device::FaultHere() {
  ++answerIndex_;
  for (const Fault& f : config_.Faults) {
    if (f.Kind == FaultKind::Disconnect || f.Code != code_ || f.Answer != answerIndex_ ||
        (f.Occurrence != kEveryOccurrence && f.Occurrence != codeCounts_[code_])) {
      continue;
    }
    if (f.Kind == FaultKind::Nack) Nack();
    if (f.Kind == FaultKind::Garbage) {
      for (uint8_t g : f.Garbage) Emit(g);
    }
    pendingDelayNs_ = 0;
    // A fault on the activation byte leaves the bootloader waiting for another 0x7F.
    if (state_ != State::WaitInit) EndCommand();
    return true;
  }
  return false;
}

bool Device::ChecksumOk(const uint8_t* bytes, size_t count, uint8_t checksum) const {
  uint8_t x = 0;
  for (size_t i = 0; i < count; ++i) x = static_cast<uint8_t>(x ^ bytes[i]);
  return x == checksum;
}

void Device::OnInit(const uint8_t*) {
  receivedCodes_.push_back(kActivationByte);
  code_ = kActivationByte;
  answerIndex_ = 0;
  // These counts are not cleared by a restart, so a fault's Occurrence runs over the device's
  // whole life.
  ++codeCounts_[code_];
  if (FaultHere()) return;  // the bootloader stays where it was
  Ack();
  EndCommand();
}

}  // namespace varnel::sim
