// "-c" opens the serial port, "-Rts" and "-Dtr" drive its control lines, "-i" loads the device
// map, activates the bootloader and identifies the device.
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

// Where the option bytes of a product lie; the F1 address for any product we do not know.
uint32_t OptionBytesAddressFor(uint32_t productId) {
  const ProductLine* line = FindProductLine(productId);
  return line != nullptr ? line->OptionBytesAddress : kDefaultOptionBytesAddress;
}

// A raw TCP port carries no RTS or DTR: the line words of the run are named once.
void WarnLinesNotCarried(Run& run) {
  std::string words;
  for (std::size_t n = run.StepNumber; n < run.Plan.Steps.size(); ++n) {
    if (const auto* line = std::get_if<LineStep>(&run.Plan.Steps[n].Action)) {
      words += std::string(words.empty() ? "" : ", ") + (line->Rts ? "-Rts " : "-Dtr ") +
               (line->Raise ? "--Hi" : "--Lo");
    }
  }
  run.LinesWarned = true;
  run.Host.ShowWarning("the port carries no RTS or DTR (a raw TCP port); not applied: " + words +
                       ". Reset the board into its bootloader by other means, or use rfc2217://.");
}

}  // namespace

Outcome ConnectPort(Run& run, const ConnectStep& step) {
  run.Options = step.Options;
  Link& link = run.State.Link;
  CRS232& port = link.SerialPort;
  const ConnectionOptions& options = step.Options;
  // A path given directly keeps the stored port number, which stays a valid table entry.
  int portNumber = options.PortPath.empty() ? options.PortNumber : port.PortNumber;
  const LinkResult settings =
      link.SetPortSettings(portNumber, options.BaudRate, options.DataBits, options.Parity,
                           static_cast<float>(options.StopBits));
  // Only a port this run opened already keeps its settings (a second "-c"); anything else that
  // refuses the settings must not leave the run on the port stored from before.
  if (settings.Code() == ResultBadSettings) {
    return run.Fail(ExitClass::PortNotOpened, msg::kCannotOpenPort, settings);
  }
  if (settings.Succeeded()) port.DevicePath = options.PortPath;
  port.ControlLines = options.KeepControlLines ? 2 : (options.ControlLines ? 1 : 0);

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
  if (!opened.Succeeded()) return run.Fail(ExitClass::PortNotOpened, msg::kCannotOpenPort, opened);
  port.EchoMode = options.EchoMode;
  return Outcome::Continue;
}

Outcome DriveLine(Run& run, const LineStep& step) {
  CRS232& port = run.State.Link.SerialPort;
  const bool set = step.Rts ? port.EscapeRts(step.Raise) : port.EscapeDtr(step.Raise);
  // A line that refuses harmlessly (a pty, a closed port) still pauses; a server that answers
  // with another state than the one asked leaves the board where nobody wanted it.
  if (!set && !port.LineChangeProblem().empty()) {
    return run.Fail(ExitClass::Failure, Format(msg::kLineNotSet, step.Rts ? "RTS" : "DTR"),
                    port.LineChangeProblem());
  }
  if (!set && port.IsOpen != 0 && !port.CarriesControlLines() && !run.LinesWarned) {
    WarnLinesNotCarried(run);
  }
  run.Host.Pause(kLinePauseMs);
  return Outcome::Continue;
}

Outcome ActivateBootloader(Run& run, int timeoutMs, CommandSet& commands, uint8_t& version) {
  Link& link = run.State.Link;
  const LinkResult activation = link.ActivateDevice();
  if (activation.Code() == ResultUnknownDevice) {
    return run.Fail(ExitClass::NoAnswer, msg::kUnrecognizedDevice, activation);
  }
  if (!activation.Succeeded()) return run.Fail(ExitClass::NoAnswer, msg::kNoResponse, activation);
  run.Host.Pause(kActivationPauseMs);

  if (const LinkResult r = link.GetCommands(&commands, &version); !r.Succeeded()) {
    return run.Fail(ExitClass::NoAnswer, msg::kActivationFailed, r);
  }
  // Refused by a line that cannot keep time-outs: the reads then wait as the line does.
  (void)link.SetTimeouts(static_cast<uint32_t>(timeoutMs));
  return Outcome::Continue;
}

namespace {

// "-i" on a device of another product than the map's.
std::string DeviceNotMapText(uint32_t productId, const std::string& name, uint32_t mapProduct) {
  return Format(msg::kDeviceNotMap, productId, name, mapProduct);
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

Outcome IdentifyTarget(Run& run, const IdentifyStep& step) {
  // The map as the check read it becomes the current one.
  MapState& maps = run.State.Maps;
  maps.MapFilePath = step.MapPath;
  maps.CurrentDeviceMap = std::make_unique<DeviceMap>(*step.Read);
  run.RunMapPath = maps.MapFilePath;
  run.MapProductId = step.MapProduct;
  Link& link = run.State.Link;
  link.BlockSize = step.BlockSize;
  link.Budget = WorkBudgetFor(*maps.CurrentDeviceMap);

  CommandSet commands;
  uint8_t version = 0;
  if (ActivateBootloader(run, step.TimeoutMs, commands, version) != Outcome::Continue) {
    return Outcome::Fail;
  }

  const uint32_t productId = ReadProductId(link, commands);
  run.ProductId = productId;
  link.OptionBytesAddress =
      productId != 0 ? OptionBytesAddressFor(productId) : kDefaultOptionBytesAddress;
  // A device of another product than the map's would be erased and written by the wrong pages.
  // A map without a product ID (a user's own) and a device that does not tell its ID are taken
  // as they are.
  if (productId != 0 && !run.MapProductId.empty()) {
    const uint32_t mapProduct = StrToUl32(run.MapProductId, 16);
    if (mapProduct != productId) {
      return run.Fail(ExitClass::Usage, DeviceNotMapText(productId, step.Map, mapProduct));
    }
  }
  return Outcome::Continue;
}

}  // namespace varnel::engine
