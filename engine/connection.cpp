// "-c" opens the serial port, "-Rts" and "-Dtr" drive its control lines, "-i" loads the device
// map, activates the bootloader and identifies the device.
#include <filesystem>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/port_wait.h"
#include "engine/product_lines.h"
#include "engine/run.h"

namespace varnel::engine {
namespace {

constexpr unsigned kLinePauseMs = 100;
constexpr unsigned kActivationPauseMs = 100;
constexpr uint32_t kOpenTimeoutMs = 1000;

constexpr uint32_t kLargestInt = 0x7FFFFFFF;

// Takes one value of "-c". False when a value that decides where the run goes or how long it
// waits is not what it claims to be: a port number outside 1 to 255 (and no path, nor the
// Windows device name \\.\COMn), a baud rate outside 1200 to 12000000, a time-out that is not
// a positive number, a --wait that is not a number of seconds.
bool SetConnectionOption(ConnectionOptions& options, const std::string& option,
                         const std::string& value) {
  uint32_t number = 0;
  if (option == "--pn") {
    if (value.find('/') != std::string::npos) {
      options.PortPath = value;  // a device path named directly; the number stays as it was
      return true;
    }
    int device = 0;
    if (DevicePortNumber(value, device)) {
      number = static_cast<uint32_t>(device);
    } else if (!DecimalNumber(value, kHighestPortNumber, number) || number == 0) {
      return false;
    }
    options.PortNumber = static_cast<int>(number);
    options.PortPath.clear();
  } else if (option == "--br") {
    if (!DecimalNumber(value, kHighestBaudRate, number) || number < kLowestBaudRate) return false;
    options.BaudRate = static_cast<int>(number);
  } else if (option == "--wait") {
    return WaitSeconds(value, options.WaitSeconds);
  } else if (option == "--db") {
    options.DataBits = DecimalValue(value);
  } else if (option == "--pr") {
    options.Parity = ParseParity(value);
  } else if (option == "--sb") {
    options.StopBits = FloatValue(value);
  } else if (option == "--to") {
    if (!DecimalNumber(value, kLargestInt, number) || number == 0) return false;
    options.TimeoutMs = static_cast<int>(number);
  } else if (option == "--ec") {
    options.EchoMode = ParseEchoMode(value);
  } else if (option == "--co") {
    options.ControlLines = ParseOnOff(value);
  }
  // Any other option word is skipped with its value.
  return true;
}

// Where the option bytes of a product lie; the F1 address for any product we do not know.
uint32_t OptionBytesAddressFor(uint32_t productId) {
  const ProductLine* line = FindProductLine(productId);
  return line != nullptr ? line->OptionBytesAddress : 0x1FFFF800;
}

}  // namespace

Outcome ConnectCommand(Run& run) {
  // An option at the last word has no value: it has no effect and the option words end.
  const OptionVerdict end = WalkOptions(run, [&run](const std::string& option) -> OptionVerdict {
    std::string value;
    if (!TakeValue(run, value)) return std::nullopt;
    if (!SetConnectionOption(run.Options, option, value)) {
      return run.Fail(Format(msg::kBadParameter, value));  // before the port is opened
    }
    return std::nullopt;
  });
  if (end) return *end;

  Link& link = run.State.Link;
  CRS232& port = link.SerialPort;
  const ConnectionOptions& options = run.Options;
  // A path given directly keeps the stored port number, which stays a valid table entry.
  int portNumber = options.PortPath.empty() ? options.PortNumber : port.PortNumber;
  ProtocolResult settings =
      link.SetPortSettings(portNumber, options.BaudRate, options.DataBits, options.Parity,
                           static_cast<float>(options.StopBits));
  if (settings == ResultOk) port.DevicePath = options.PortPath;
  port.ControlLines = options.ControlLines ? 1 : 0;

  bool opened = true;
  if (port.IsOpen == 0) {
    WaitForPort(run, options.WaitSeconds);
    opened = port.Open();
    if (opened) WarnAboutSlowAdapter(run);
  }
  if (port.IsOpen != 0) {
    port.Timeouts.ReadIntervalTimeout = kOpenTimeoutMs;
    port.Timeouts.ReadTotalTimeoutMultiplier = kOpenTimeoutMs;
    port.Timeouts.ReadTotalTimeoutConstant = kOpenTimeoutMs;
    port.Timeouts.WriteTotalTimeoutMultiplier = kOpenTimeoutMs;
    port.Timeouts.WriteTotalTimeoutConstant = kOpenTimeoutMs;
    port.SetCommTimeouts(port.Timeouts);
  }
  if (!opened) return run.Fail(msg::kCannotOpenPort, port.OpenError);
  port.EchoMode = options.EchoMode;
  return Outcome::Continue;
}

Outcome ControlLineCommand(Run& run, bool rts) {
  CRS232& port = run.State.Link.SerialPort;
  const OptionVerdict end = WalkOptions(run, [&](const std::string& option) -> OptionVerdict {
    bool raise;
    if (option == "--Hi") {
      raise = true;
    } else if (option == "--Lo") {
      raise = false;
    } else {
      return run.BadParameter(run.WordIndex);
    }
    // The result is not consulted: a closed port or a line without modem control still pauses.
    if (rts) {
      port.EscapeRts(raise);
    } else {
      port.EscapeDtr(raise);
    }
    run.Host.Pause(kLinePauseMs);
    return std::nullopt;
  });
  return end.value_or(Outcome::Continue);
}

Outcome ActivateBootloader(Run& run, CommandSet& commands, uint8_t& version) {
  Link& link = run.State.Link;
  ProtocolResult activation = link.ActivateDevice();
  if (activation == ResultUnknownDevice) return run.Fail(msg::kUnrecognizedDevice, link.LastCause);
  if (activation != ResultOk) return run.Fail(msg::kNoResponse, link.LastCause);
  run.Host.Pause(kActivationPauseMs);

  if (link.GetCommands(&commands, &version) != ResultOk) {
    return run.Fail(msg::kActivationFailed, link.LastCause);
  }
  link.SetTimeouts(static_cast<uint32_t>(run.Options.TimeoutMs));
  return Outcome::Continue;
}

Outcome IdentifyCommand(Run& run) {
  run.Take();  // the map name, whatever it is
  const std::string name = run.Current();
  ++run.WordIndex;

  Link& link = run.State.Link;
  MapState& maps = run.State.Maps;
  // "Map" beside the program that word 0 names; a bare program name means the current folder.
  std::filesystem::path folder = platform::PathOf(run.Word(0)).parent_path();
  maps.MapFilePath = platform::Utf8Of(folder / "Map" / platform::PathOf(name + ".STmap"));
  maps.CurrentDeviceMap.reset();
  // A name that would lead out of Map/ (an absolute path, "..") names no target of ours.
  if (!StaysInFolder(name)) {
    maps.MapFilePath.clear();
    return run.Fail(Format(msg::kUnsupportedTarget, name));
  }
  if (!FileExists(maps.MapFilePath)) return run.Fail(Format(msg::kUnsupportedTarget, name));

  uint16_t packetSize = 0;
  maps.CurrentDeviceMap =
      std::make_unique<DeviceMap>(ReadDeviceMapFile(maps.MapFilePath, packetSize));

  const int32_t blockSize = (packetSize & 0xFF) & ~0x3;
  if (blockSize == 0) {
    // The block transfers cannot work with it: refuse the map rather than keep it.
    maps.CurrentDeviceMap.reset();
    return run.Fail(Format(msg::kUnusableBlockSize, maps.MapFilePath));
  }
  link.BlockSize = blockSize;

  CommandSet commands;
  uint8_t version = 0;
  if (ActivateBootloader(run, commands, version) != Outcome::Continue) return Outcome::Fail;

  link.OptionBytesAddress = 0x1FFFF800;
  if (link.AckVariant == kAckVariant79 && commands.GetId != 0) {
    uint8_t count = 0;
    if (link.GetDeviceId(&count, nullptr) == ResultOk) {
      std::vector<uint8_t> id(256);  // room for any count the device may give
      if (link.GetDeviceId(&count, id.data()) == ResultOk) {
        uint32_t productId = 0;
        for (uint8_t i = 0; i < count; ++i) productId = (productId << 8) | id[i];
        link.OptionBytesAddress = OptionBytesAddressFor(productId);
      }
    }
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
