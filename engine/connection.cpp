// "-c" opens the serial port, "-Rts" and "-Dtr" drive its control lines, "-i" loads the device
// map, activates the bootloader and identifies the device.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/platform.h"
#include "engine/messages.h"
#include "engine/port_wait.h"
#include "engine/product_lines.h"
#include "engine/run.h"
#include "link/network_port.h"

namespace varnel::engine {
namespace {

constexpr unsigned kLinePauseMs = 100;
constexpr unsigned kActivationPauseMs = 100;
// "-c" gives an open port this time-out until "-i" sets the run's own.
constexpr uint32_t kConnectTimeoutMs = 1000;

constexpr uint32_t kLargestInt = 0x7FFFFFFF;
// Characters of 5 to 8 data bits: what termios and the Win32 driver can both set.
constexpr uint32_t kFewestDataBits = 5;
constexpr uint32_t kMostDataBits = 8;

// The stop bits a line can have: 1, 1.5 or 2 (also written 1.0 and 2.0).
bool StopBitsValue(const std::string& word, double& value) {
  static const char* const kForms[] = {"1", "1.0", "1.5", "2", "2.0"};
  for (const char* form : kForms) {
    if (word == form) {
      value = FloatValue(word);
      return true;
    }
  }
  return false;
}

// Takes one value of "-c". False when a value that decides where the run goes or how the line
// is set is not what it claims to be: a port number outside 1 to 255 (and no path, nor the
// Windows device name \\.\COMn), a baud rate outside 1200 to 12000000, a time-out that is not a
// positive number, a --wait that is not a number of seconds, data bits outside 5 to 8, stop bits
// other than 1, 1.5 and 2. A line that refused such a value would leave the run on settings
// nobody asked for.
bool SetConnectionOption(ConnectionOptions& options, const std::string& option,
                         const std::string& value) {
  uint32_t number = 0;
  if (option == "--pn") {
    // A URL must name a network port this program can reach (rfc2217:// or socket://).
    if (LooksLikeUrl(value) && !ValidNetworkPortName(value)) return false;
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
    if (!DecimalNumber(value, kMostDataBits, number) || number < kFewestDataBits) return false;
    options.DataBits = static_cast<int>(number);
  } else if (option == "--pr") {
    options.Parity = ParseParity(value);
  } else if (option == "--sb") {
    if (!StopBitsValue(value, options.StopBits)) return false;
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
  return line != nullptr ? line->OptionBytesAddress : kDefaultOptionBytesAddress;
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
  if (run.Dry) return Outcome::Continue;

  Link& link = run.State.Link;
  CRS232& port = link.SerialPort;
  const ConnectionOptions& options = run.Options;
  // A path given directly keeps the stored port number, which stays a valid table entry.
  int portNumber = options.PortPath.empty() ? options.PortNumber : port.PortNumber;
  const LinkResult settings =
      link.SetPortSettings(portNumber, options.BaudRate, options.DataBits, options.Parity,
                           static_cast<float>(options.StopBits));
  // Only a port this run opened already keeps its settings (a second "-c"); anything else that
  // refuses the settings must not leave the run on the port stored from before.
  if (settings.Code() == ResultBadSettings) {
    return run.Fail(msg::kCannotOpenPort, settings);
  }
  if (settings.Succeeded()) port.DevicePath = options.PortPath;
  port.ControlLines = options.ControlLines ? 1 : 0;

  LinkResult opened;
  if (port.IsOpen == 0) {
    WaitForPort(run, options.WaitSeconds);
    opened = link.OpenPort();
    if (opened.Succeeded()) WarnAboutSlowAdapter(run);
  }
  if (port.IsOpen != 0) {
    port.Timeouts.ReadIntervalTimeout = kConnectTimeoutMs;
    port.Timeouts.ReadTotalTimeoutMultiplier = kConnectTimeoutMs;
    port.Timeouts.ReadTotalTimeoutConstant = kConnectTimeoutMs;
    port.Timeouts.WriteTotalTimeoutMultiplier = kConnectTimeoutMs;
    port.Timeouts.WriteTotalTimeoutConstant = kConnectTimeoutMs;
    port.SetCommTimeouts(port.Timeouts);
  }
  if (!opened.Succeeded()) return run.Fail(msg::kCannotOpenPort, opened);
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
    if (run.Dry) return std::nullopt;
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
  const LinkResult activation = link.ActivateDevice();
  if (activation.Code() == ResultUnknownDevice) {
    return run.Fail(msg::kUnrecognizedDevice, activation);
  }
  if (!activation.Succeeded()) return run.Fail(msg::kNoResponse, activation);
  run.Host.Pause(kActivationPauseMs);

  if (const LinkResult r = link.GetCommands(&commands, &version); !r.Succeeded()) {
    return run.Fail(msg::kActivationFailed, r);
  }
  // Refused by a line that cannot keep time-outs: the reads then wait as the line does.
  (void)link.SetTimeouts(static_cast<uint32_t>(run.Options.TimeoutMs));
  return Outcome::Continue;
}

namespace {

// The map named by "-i": loaded, with a block size the transfers can use. In a dry run it goes
// into the run only; otherwise it becomes the current map.
Outcome LoadMap(Run& run, const std::string& name, int32_t& blockSize) {
  MapState& maps = run.State.Maps;
  // "Map" beside the program that word 0 names; a bare program name means the current folder.
  std::filesystem::path folder = platform::PathOf(run.Word(0)).parent_path();
  std::string path = platform::Utf8Of(folder / "Map" / platform::PathOf(name + ".STmap"));
  if (!run.Dry) {
    maps.MapFilePath = path;
    maps.CurrentDeviceMap.reset();
  }
  // A name that would lead out of Map/ (an absolute path, "..") names no target of ours.
  if (!StaysInFolder(name)) {
    if (!run.Dry) maps.MapFilePath.clear();
    return run.Fail(Format(msg::kUnsupportedTarget, name));
  }
  uint16_t packetSize = 0;
  auto map = std::make_unique<DeviceMap>();
  const MapFileResult read = ReadDeviceMapFile(path, *map, packetSize);
  if (!read.Ok()) {
    // No Map folder at all, a map that cannot be read or one that is refused: each says so.
    const std::string noFolder = MapFolderProblem(platform::Utf8Of(folder / "Map"));
    if (!noFolder.empty()) return run.Fail(noFolder);
    if (read.Kind == MapFileResult::Status::Missing) {
      return run.Fail(Format(msg::kUnsupportedTarget, name));
    }
    return run.Fail(read.Message);
  }
  blockSize = (packetSize & 0xFF) & ~0x3;
  // The block transfers cannot work with it: refuse the map rather than keep it.
  if (blockSize == 0) return run.Fail(Format(msg::kUnusableBlockSize, path));
  run.MapProductId = CIni(path).ReadString(std::string(kProductSection), "ProductId", "");
  run.RunMapPath = path;
  if (run.Dry) {
    run.DryMap = std::move(map);
  } else {
    maps.CurrentDeviceMap = std::move(map);
  }
  return Outcome::Continue;
}

// The product identifier from GET ID, when the bootloader offers it and answers; 0 otherwise.
uint32_t ReadProductId(Link& link, const CommandSet& commands) {
  if (link.AckVariant != kAckVariant79 || commands.GetId == 0) return 0;
  // Asked twice: once for the count, once for the bytes.
  uint8_t count = 0;
  if (!link.GetDeviceId(&count, nullptr).Succeeded()) return 0;
  std::vector<uint8_t> id(256);  // room for any count the device may give
  if (!link.GetDeviceId(&count, id.data()).Succeeded()) return 0;
  uint32_t productId = 0;
  for (uint8_t i = 0; i < count; ++i) productId = (productId << 8) | id[i];
  return productId;
}

}  // namespace

Outcome IdentifyCommand(Run& run) {
  run.Take();  // the map name, whatever it is
  const std::string name = run.Current();
  ++run.WordIndex;

  int32_t blockSize = 0;
  if (const Outcome loaded = LoadMap(run, name, blockSize); loaded != Outcome::Continue) {
    return loaded;
  }
  if (run.Dry) return Outcome::Continue;
  Link& link = run.State.Link;
  link.BlockSize = blockSize;
  link.Budget = WorkBudgetFor(*run.State.Maps.CurrentDeviceMap);

  CommandSet commands;
  uint8_t version = 0;
  if (ActivateBootloader(run, commands, version) != Outcome::Continue) return Outcome::Fail;

  const uint32_t productId = ReadProductId(link, commands);
  link.OptionBytesAddress =
      productId != 0 ? OptionBytesAddressFor(productId) : kDefaultOptionBytesAddress;
  // A device of another product than the map's would be erased and written by the wrong pages.
  // A map without a product ID (a user's own) and a device that does not tell its ID are taken
  // as they are.
  if (productId != 0 && !run.MapProductId.empty()) {
    const uint32_t mapProduct = StrToUl32(run.MapProductId, 16);
    if (mapProduct != productId) {
      char text[200];
      std::snprintf(text, sizeof text, msg::kDeviceNotMap, productId, name.c_str(), mapProduct);
      return run.Fail(text);
    }
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
