// The RAM flasher's session on the link's port.
#include "link/flasher_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace varnel {
namespace {

constexpr uint32_t kAnswerMs = 1000;      // a request's answer, beyond the line time
constexpr uint32_t kGreetingMs = 500;     // after GO, the flasher's first answer
constexpr uint32_t kEraseMsPerPage = 45;  // 40 ms at most per page, and some room
constexpr uint32_t kRevertMs = 600;       // the flasher goes back after 500 ms

const char* CommandName(FlasherCommand command) {
  switch (command) {
    case FlasherCommand::Hello:
      return "the flasher's hello";
    case FlasherCommand::SetRate:
      return "the flasher's rate change";
    case FlasherCommand::Erase:
      return "the flasher's erase";
    case FlasherCommand::Write:
      return "the flasher's write";
    case FlasherCommand::Checksum:
      return "the flasher's checksum";
    case FlasherCommand::Read:
      return "the flasher's read";
    case FlasherCommand::Leave:
      return "the flasher's reset";
    case FlasherCommand::Sync:
      return "the flasher's programming";
  }
  return "the flasher";
}

LinkResult Failed(FailureKind kind, const std::string& reason, const std::string& step = "") {
  LinkCause cause;
  cause.Kind = kind;
  cause.Reason = reason;
  cause.Step = step;
  return {kind == FailureKind::TimedOut ? ResultNoAnswer : ResultCommandRefused, cause};
}

uint32_t LineMs(size_t bytes, uint32_t rate) {
  return static_cast<uint32_t>(bytes * 11 * 1000 / (rate == 0 ? 115200 : rate)) + 1;
}

}  // namespace

LinkResult FlasherSession::Await(uint32_t timeoutMs, FlasherAnswer& answer) {
  CRS232& port = link_.SerialPort;
  // The port's own time-outs (those of the run's ROM bootloader steps) come back afterwards.
  const CommTimeouts saved = port.Timeouts;
  LinkResult result = AwaitWithin(timeoutMs, answer);
  (void)port.SetCommTimeouts(saved);
  return result;
}

LinkResult FlasherSession::AwaitWithin(uint32_t timeoutMs, FlasherAnswer& answer) {
  CRS232& port = link_.SerialPort;
  FlasherAnswerParser parser;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  CommTimeouts timeouts;
  timeouts.ReadIntervalTimeout = 20;
  if (!port.SetCommTimeouts(timeouts)) return Failed(FailureKind::LineFailed, "", "an answer");
  uint8_t buffer[64];
  uint32_t got = 0;
  for (;;) {
    const int32_t n = port.Read(buffer, 1);
    if (n < 0) return Failed(FailureKind::LineFailed, port.LineFailure(), "an answer");
    for (int32_t i = 0; i < n; ++i) {
      ++got;
      switch (parser.Feed(buffer[i])) {
        case FlasherAnswerParser::Step::More:
          break;
        case FlasherAnswerParser::Step::Done:
          answer = parser.Answer();
          return {};
        case FlasherAnswerParser::Step::Damaged:
          return Failed(FailureKind::Malformed, "an answer with " + parser.Damage());
      }
    }
    if (n == 0 && std::chrono::steady_clock::now() >= deadline) {
      LinkCause cause;
      cause.Kind = FailureKind::TimedOut;
      cause.Step = "the flasher's answer";
      cause.Got = got;
      cause.Wanted = 12;
      return {ResultNoAnswer, cause};
    }
  }
}

LinkResult FlasherSession::Exchange(FlasherCommand command, const std::vector<uint8_t>& payload,
                                    uint32_t timeoutMs, FlasherAnswer& answer) {
  const std::vector<uint8_t> frame = EncodeFlasherRequest(command, ++sequence_, payload);
  LinkResult last;
  for (int attempt = 0; attempt < kFlasherAttempts; ++attempt) {
    CRS232& port = link_.SerialPort;
    const auto size = static_cast<uint32_t>(frame.size());
    if (port.Write(frame.data(), size) != static_cast<int32_t>(size)) {
      return Failed(FailureKind::LineFailed, port.LineFailure(), "a request")
          .Within(CommandName(command));
    }
    last = Await(timeoutMs + LineMs(frame.size() + kFlasherMaxPayload, rate_), answer);
    if (last.Succeeded() && answer.Status == FlasherStatus::BadFrame) {
      last = Failed(FailureKind::Malformed, "the flasher received the request damaged");
      continue;
    }
    if (last.Succeeded() && answer.Sequence != sequence_) {
      last = Failed(FailureKind::Malformed, "an answer to another request");
      continue;
    }
    if (!last.Succeeded()) {
      (void)port.DiscardInput();
      continue;
    }
    lastStatus_ = answer.Status;
    lastAddress_ = GetLe32(answer.Payload, 0);
    if (answer.Status == FlasherStatus::Ok) return {};
    std::string reason = FlasherStatusText(answer.Status);
    if (answer.Status == FlasherStatus::ProgramError ||
        answer.Status == FlasherStatus::WriteProtected) {
      char at[24];
      std::snprintf(at, sizeof at, " at 0x%08X", lastAddress_);
      reason += at;
    }
    return Failed(FailureKind::Malformed, reason).Within(CommandName(command));
  }
  return last.AddNote(" (" + std::to_string(kFlasherAttempts) + " attempts)")
      .Within(CommandName(command));
}

void FlasherSession::TakeHello(const FlasherAnswer& answer) {
  version_ = GetLe32(answer.Payload, 0);
  pageSize_ = GetLe32(answer.Payload, 4);
  flashKb_ = GetLe32(answer.Payload, 8);
  rate_ = GetLe32(answer.Payload, 24);
}

LinkResult FlasherSession::Start(const uint8_t* image, size_t size, uint32_t loadAddress,
                                 size_t rateOffset) {
  std::vector<uint8_t> bytes(image, image + size);
  while (bytes.size() % 4 != 0) bytes.push_back(0xFF);
  const auto rate = static_cast<uint32_t>(link_.SerialPort.BaudRate);
  for (size_t i = 0; i < 4; ++i) bytes.at(rateOffset + i) = static_cast<uint8_t>(rate >> (8 * i));
  if (LinkResult r =
          link_.WriteBlocks(loadAddress, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
      !r.Succeeded()) {
    return r;
  }
  if (LinkResult r = link_.Go(loadAddress); !r.Succeeded()) return r;
  rate_ = rate;
  startRate_ = rate;
  FlasherAnswer greeting;
  LinkResult r = Await(kGreetingMs + LineMs(40, rate), greeting);
  if (!r.Succeeded()) return r.Within("the flasher's greeting after GO");
  if (greeting.Command != static_cast<uint8_t>(FlasherCommand::Hello)) {
    return Failed(FailureKind::Malformed, "a first answer that is no greeting");
  }
  TakeHello(greeting);
  return {};
}

LinkResult FlasherSession::Configure(uint32_t rate) {
  CRS232& port = link_.SerialPort;
  LineSettings settings;
  settings.BaudRate = static_cast<int32_t>(rate);
  settings.DataBits = port.DataBits;
  settings.Parity = port.Parity;
  settings.StopBits = port.StopBits;
  settings.ControlLines = port.ControlLines == 1;
  settings.KeepControlLines = port.ControlLines == 2;
  if (!port.Handle || !port.Handle->Configure(settings)) {
    const std::string problem = port.Handle ? port.Handle->ConfigureProblem() : "";
    return Failed(FailureKind::BadArgument, "the port refused " + std::to_string(rate) + " baud" +
                                                (problem.empty() ? "" : ": " + problem));
  }
  port.BaudRate = static_cast<int32_t>(rate);
  return {};
}

LinkResult FlasherSession::SetRate(uint32_t rate) {
  const uint32_t old = rate_;
  std::vector<uint8_t> payload;
  PutLe32(payload, rate);
  FlasherAnswer answer;
  if (LinkResult r = Exchange(FlasherCommand::SetRate, payload, kAnswerMs, answer);
      !r.Succeeded()) {
    return r;
  }
  LinkResult switched = Configure(rate);
  if (switched.Succeeded()) {
    rate_ = rate;
    switched = Exchange(FlasherCommand::Hello, {}, kAnswerMs / 4, answer);
    if (switched.Succeeded()) {
      TakeHello(answer);
      return {};
    }
  }
  // The line does not carry the rate: both ends go back to the old one.
  rate_ = old;
  const CommTimeouts saved = link_.SerialPort.Timeouts;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRevertMs);
  while (std::chrono::steady_clock::now() < until) {
    uint8_t scratch[64];
    CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = 50;
    (void)link_.SerialPort.SetCommTimeouts(timeouts);
    (void)link_.SerialPort.Read(scratch, sizeof scratch);
  }
  (void)link_.SerialPort.SetCommTimeouts(saved);
  if (LinkResult back = Configure(old); !back.Succeeded()) return back;
  (void)link_.SerialPort.DiscardInput();
  return switched.AddNote("; the line went back to " + std::to_string(old) + " baud")
      .Within(std::to_string(rate) + " baud");
}

LinkResult FlasherSession::Erase(uint32_t firstPage, uint32_t pageCount) {
  std::vector<uint8_t> payload;
  PutLe32(payload, firstPage);
  PutLe32(payload, pageCount);
  const uint32_t pages = firstPage == kFlasherMassErase ? 1 : pageCount;
  FlasherAnswer answer;
  return Exchange(FlasherCommand::Erase, payload, kAnswerMs + pages * kEraseMsPerPage, answer);
}

LinkResult FlasherSession::Write(uint32_t address, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> payload;
  PutLe32(payload, address);
  payload.insert(payload.end(), data, data + length);
  FlasherAnswer answer;
  return Exchange(FlasherCommand::Write, payload, kAnswerMs, answer);
}

LinkResult FlasherSession::Sync() {
  FlasherAnswer answer;
  return Exchange(FlasherCommand::Sync, {}, kAnswerMs, answer);
}

LinkResult FlasherSession::Checksum(uint32_t address, uint32_t length, uint32_t& crc) {
  std::vector<uint8_t> payload;
  PutLe32(payload, address);
  PutLe32(payload, length);
  FlasherAnswer answer;
  // The CRC unit takes a word in a few cycles; reading the flash is the time.
  if (LinkResult r =
          Exchange(FlasherCommand::Checksum, payload, kAnswerMs + length / 65536, answer);
      !r.Succeeded()) {
    return r;
  }
  crc = GetLe32(answer.Payload, 0);
  return {};
}

LinkResult FlasherSession::Read(uint32_t address, uint32_t length, uint8_t* out) {
  std::vector<uint8_t> payload;
  PutLe32(payload, address);
  PutLe32(payload, length);
  FlasherAnswer answer;
  if (LinkResult r = Exchange(FlasherCommand::Read, payload, kAnswerMs, answer); !r.Succeeded()) {
    return r;
  }
  if (answer.Payload.size() != length) {
    return Failed(FailureKind::Malformed, "a read answer of another length");
  }
  std::memcpy(out, answer.Payload.data(), length);
  return {};
}

LinkResult FlasherSession::Leave() {
  FlasherAnswer answer;
  LinkResult left = Exchange(FlasherCommand::Leave, {}, kAnswerMs, answer);
  // The ROM bootloader measures the rate again from 0x7F: the port goes back to the rate it
  // was loaded at, which the bootloader took before.
  if (rate_ != startRate_) {
    if (LinkResult back = Configure(startRate_); !back.Succeeded() && left.Succeeded()) {
      left = back;
    }
    rate_ = startRate_;
  }
  return left;
}

}  // namespace varnel
