// The device's line handling: bytes in and out, the echo modes, the reset wiring and the
// injected faults. The bootloader's commands are in bootloader_commands.cpp.
#include "sim/device.h"

#include <algorithm>

namespace varnel::sim {
namespace {

Profile ProfileFor(uint16_t product_id) {
  if (const Profile* p = FindProfile(product_id)) return *p;
  // An unknown identifier answers GET ID with itself on the default controller.
  Profile p = *FindProfile(0x414);
  p.product_id = product_id;
  p.name = "unknown";
  return p;
}

}  // namespace

Device::Device(const DeviceConfig& config)
    : config_(config), memory_(ProfileFor(config.product_id), config.flash_size, config.page_size) {
  const Profile& p = memory_.profile();
  extended_erase_ = config.extended_erase.value_or(p.extended_erase);
  if (config.version) {
    version_ = *config.version;
  } else if (extended_erase_ == p.extended_erase) {
    version_ = p.version;
  } else {
    version_ = extended_erase_ ? 0x30 : 0x22;
  }
  variant79_ = !config.ack75;
  ack_ = variant79_ ? 0x79 : 0x75;
  if (config.wrp) memory_.SetWrpWord(*config.wrp);
  if (config.rdp) memory_.SetReadoutProtection(true);
  for (uint32_t address : config.corrupt_bytes) memory_.AddCorruptCell(address);
  boot0_ = !config.start_in_application;
  state_ = boot0_ ? State::WaitInit : State::Application;
  for (const Fault& f : config_.faults) {
    if (f.kind == Fault::Kind::Disconnect && f.after_bytes == 0) state_ = State::Disconnected;
  }
}

void Device::Receive(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (state_ == State::Disconnected) return;
    const uint8_t byte = data[i];
    ++received_;
    if (config_.echo == EchoMode::Echo && !awaited_echo_.empty()) {
      // The host returns what the device sent; the device checks it and goes on.
      if (byte != awaited_echo_.front()) ++echo_mismatches_;
      awaited_echo_.pop_front();
    } else {
      if (config_.echo == EchoMode::Listen) out_.push_back({byte, 0});
      Feed(byte);
    }
    for (const Fault& f : config_.faults) {
      if (f.kind == Fault::Kind::Disconnect && received_ >= f.after_bytes) {
        state_ = State::Disconnected;
        out_.clear();
        awaited_echo_.clear();
        return;
      }
    }
  }
}

size_t Device::Transmit(uint8_t* out, size_t max) {
  size_t n = 0;
  while (n < max && !out_.empty()) {
    if (config_.echo == EchoMode::Echo && !awaited_echo_.empty()) break;
    out[n++] = out_.front().byte;
    if (config_.echo == EchoMode::Echo) awaited_echo_.push_back(out_.front().byte);
    out_.pop_front();
  }
  return n;
}

size_t Device::TransmitTimed(uint8_t* out, uint64_t* delay_ns, size_t max) {
  size_t n = 0;
  while (n < max && !out_.empty()) {
    if (config_.echo == EchoMode::Echo && !awaited_echo_.empty()) break;
    delay_ns[n] = out_.front().delay_ns;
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
    state_ = State::Reset;
    in_.clear();
    out_.clear();
    awaited_echo_.clear();
    pending_delay_ns_ = 0;
  } else if (!was) {
    Restart();
  }
}

void Device::SetDtr(bool raised) {
  boot0_ = raised;
}

void Device::Restart() {
  if (state_ == State::Disconnected) return;
  ++resets_;
  in_.clear();
  handler_ = nullptr;
  if (!rts_) {
    state_ = State::Reset;
  } else {
    state_ = boot0_ ? State::WaitInit : State::Application;
  }
}

void Device::Feed(uint8_t byte) {
  switch (state_) {
    case State::Reset:
    case State::Application:
    case State::Disconnected:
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
  state_ = State::Command;
}

void Device::ResetAfterCommand() {
  Restart();
}

void Device::Emit(uint8_t byte) {
  out_.push_back({byte, pending_delay_ns_});
  pending_delay_ns_ = 0;
}

bool Device::FaultHere() {
  ++answer_index_;
  for (const Fault& f : config_.faults) {
    if (f.kind == Fault::Kind::Disconnect || f.code != code_ || f.answer != answer_index_ ||
        f.occurrence != code_counts_[code_]) {
      continue;
    }
    if (f.kind == Fault::Kind::Nack) Nack();
    if (f.kind == Fault::Kind::Garbage) {
      for (uint8_t g : f.garbage) Emit(g);
    }
    pending_delay_ns_ = 0;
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
  received_codes_.push_back(kActivationByte);
  code_ = kActivationByte;
  answer_index_ = 0;
  ++code_counts_[code_];
  if (FaultHere()) return;  // the bootloader stays where it was
  Ack();
  EndCommand();
}

}  // namespace varnel::sim
