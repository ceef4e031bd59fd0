// The identification run: open, activate, then only questions that change nothing.
#include "engine/identify_device.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "engine/messages.h"
#include "engine/protection.h"
#include "engine/run.h"
#include "maps/device_map.h"

namespace varnel {
namespace {

constexpr uint8_t kOptionBytesRead = 16;
constexpr uint64_t kFlashStart = 0x08000000;  // every line's flash starts here

// Whether a READ MEMORY was refused cleanly at its first acknowledge: the bootloader's NACK, as
// it answers every read while read protection is on. Garbage, silence or an answer out of step
// tell nothing about protection.
bool CleanlyRefused(const LinkResult& result) {
  return result.Code() == ResultCommandRefused && result.Cause().Kind == FailureKind::Nack;
}

// The flags of a CommandSet as codes, in the library's order.
std::vector<uint8_t> OfferedCodes(const CommandSet& flags) {
  const std::pair<int32_t, uint8_t> all[] = {{flags.Get, 0x00},
                                             {flags.GetVersion, 0x01},
                                             {flags.GetId, 0x02},
                                             {flags.Read, 0x11},
                                             {flags.Go, 0x21},
                                             {flags.Write, 0x31},
                                             {flags.Erase, 0x43},
                                             {flags.ExtendedErase, 0x44},
                                             {flags.WriteProtect, 0x63},
                                             {flags.WriteUnprotect75, 0x71},
                                             {flags.WriteUnprotect, 0x73},
                                             {flags.ReadoutProtect, 0x82},
                                             {flags.ReadoutUnprotect91, 0x91},
                                             {flags.ReadoutUnprotect, 0x92}};
  std::vector<uint8_t> codes;
  for (const auto& [offered, code] : all) {
    if (offered != 0) codes.push_back(code);
  }
  return codes;
}

// What a refused or answered READ MEMORY says about read protection; anything else leaves it
// unknown, with the reason.
void LearnProtection(DeviceIdentity& identity, const LinkResult& result) {
  if (result.Succeeded()) {
    identity.ReadProtection = Protection::Off;
    identity.ProtectionNote = "READ MEMORY answered";
  } else if (CleanlyRefused(result)) {
    identity.ReadProtection = Protection::On;
    identity.ProtectionNote = "READ MEMORY refused";
  } else if (identity.ReadProtection == Protection::Unknown) {
    identity.ProtectionNote = result.CauseText();
  }
}

// GET ID, once, into room for any count: the product ID and its line.
void AskProductId(Link& link, DeviceIdentity& identity) {
  if (link.CurrentBootloaderInfo.Flags.GetId == 0) {
    identity.ProductIdNote = "the bootloader does not offer GET ID";
  } else {
    std::array<uint8_t, 256> id{};
    uint8_t count = 0;
    if (link.GetDeviceId(&count, id.data()).Succeeded()) {
      uint32_t productId = 0;
      for (uint8_t i = 0; i < count; ++i) productId = (productId << 8) | id[i];
      identity.ProductId = productId;
      identity.Line = FindProductLine(productId);
    } else {
      identity.ProductIdNote = "GET ID failed";
    }
  }
}

// READ MEMORY: the flash-size register, then the option bytes, until one is refused cleanly.
void ReadFlashSizeAndOptionBytes(Link& link, const ProductLine& line, DeviceIdentity& identity) {
  if (line.FlashSizeRegister != 0) {
    uint8_t size[2] = {0, 0};
    const LinkResult r = link.ReadMemory(line.FlashSizeRegister, 2, size);
    LearnProtection(identity, r);
    if (r.Succeeded()) {
      identity.FlashSizeKb = static_cast<uint32_t>(size[0] | (size[1] << 8));
    } else if (!CleanlyRefused(r)) {
      identity.FlashSizeNote = r.CauseText();
    }
  }
  if (identity.ReadProtection != Protection::On) {
    std::vector<uint8_t> bytes(kOptionBytesRead, 0xFF);
    const LinkResult r = link.ReadMemory(line.OptionBytesAddress, kOptionBytesRead, bytes.data());
    LearnProtection(identity, r);
    if (r.Succeeded()) {
      identity.OptionBytes = bytes;
    } else if (!CleanlyRefused(r)) {
      identity.OptionBytesNote = r.CauseText();
    }
  }
}

// READ MEMORY of the 96-bit unique ID where the line has one; never while read protection is on.
void ReadUniqueId(Link& link, const ProductLine* line, DeviceIdentity& identity) {
  constexpr uint8_t kUniqueIdBytes = 12;
  if (line == nullptr || line->UniqueIdAddress == 0) {
    identity.UniqueIdNote = "the product line has no unique ID we know of";
  } else if (identity.ReadProtection == Protection::On) {
    identity.UniqueIdNote = "read protection";
  } else if (link.CurrentBootloaderInfo.Flags.Read == 0) {
    identity.UniqueIdNote = "the bootloader does not offer READ MEMORY";
  } else {
    std::array<uint8_t, kUniqueIdBytes> id{};
    const LinkResult r = link.ReadMemory(line->UniqueIdAddress, kUniqueIdBytes, id.data());
    // An answer or a clean refusal tells of read protection; the earlier reads' notes stay.
    if (r.Succeeded() || CleanlyRefused(r)) LearnProtection(identity, r);
    if (r.Succeeded()) {
      std::string text;
      for (const uint8_t b : id) text += engine::Format("{:02X}", b);
      identity.UniqueId = text;
    } else {
      identity.UniqueIdNote = CleanlyRefused(r) ? "read protection" : r.CauseText();
    }
  }
}

// The WRP bits of the option bytes read, as the pages of the best map that fits.
void DescribeWriteProtection(const std::filesystem::path& mapFolder, DeviceIdentity& identity) {
  if (!identity.OptionBytes || identity.Line == nullptr) {
    identity.WriteProtectionNote = identity.ReadProtection == Protection::On
                                       ? "read protection"
                                       : "the option bytes were not read";
    return;
  }
  const uint32_t address = identity.Line->OptionBytesAddress;
  if (!OptionBytesConsistent(address, identity.OptionBytes->data())) {
    identity.WriteProtectionNote = "the option bytes read do not hold their complements";
    return;
  }
  const std::optional<std::vector<FlashRange>> ranges = WriteProtectedRanges(
      identity.Line->Id, DecodeOptionBytes(address, identity.OptionBytes->data()));
  if (!ranges) {
    identity.WriteProtectionNote = "the WRP bits of this product line are not known";
    return;
  }
  if (ranges->empty()) {
    identity.WriteProtection = "none";
    return;
  }
  DeviceMap map;
  const DeviceMap* best = nullptr;
  uint16_t packetSize = 0;
  if (!identity.Maps.empty()) {
    const std::filesystem::path path = mapFolder / (identity.Maps.front().Name + ".STmap");
    if (ReadDeviceMapFile(path.string(), map, packetSize).Ok()) best = &map;
  }
  identity.WriteProtection = ProtectedPagesText(*ranges, best);
  if (best != nullptr) identity.WriteProtection += " (pages of " + identity.Maps.front().Name + ")";
}

}  // namespace

bool IdentityTrustworthy(const DeviceIdentity& identity) {
  return identity.ProductId.has_value() || identity.ReadProtection != Protection::Unknown;
}

std::vector<MapMatch> MatchingMaps(const std::filesystem::path& mapFolder, uint32_t productId,
                                   std::optional<uint32_t> flashBytes,
                                   std::vector<std::string>* problems) {
  std::vector<MapMatch> matches;
  std::error_code error;
  std::filesystem::directory_iterator entries(mapFolder, error);
  if (error) {
    const std::string noFolder = MapFolderProblem(mapFolder.string());
    if (problems != nullptr) problems->push_back(noFolder.empty() ? error.message() : noFolder);
    return matches;
  }
  for (const auto& entry : entries) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".STmap") continue;
    uint16_t packetSize = 0;
    DeviceMap map;
    const MapFileResult read = ReadDeviceMapFile(path.string(), map, packetSize);
    if (!read.Ok()) {
      if (problems != nullptr) problems->push_back(read.Message);
      continue;
    }
    const CIni ini(path.string());
    const std::string id = ini.ReadString(std::string(kProductSection), "ProductId", "");
    if (id.empty() || StrToUl32(id, 16) != productId) continue;

    // Only a map "-i" would take: a usable block size, and pages inside the flash.
    if (((packetSize & 0xFF) & ~0x3) == 0) continue;
    uint64_t size = 0;
    bool inFlash = true;
    for (const MapPage& page : map.Pages) {
      size += page.Size;
      const uint64_t end = uint64_t{page.Address} + page.Size;
      if (page.Address < kFlashStart || (flashBytes && end > kFlashStart + *flashBytes)) {
        inFlash = false;
      }
    }
    if (size == 0 || size > UINT32_MAX || !inFlash) continue;

    MapMatch match;
    match.Name = path.stem().string();
    match.SizeBytes = static_cast<uint32_t>(size);
    if (!flashBytes) {
      match.Kind = MapMatch::Fit::SizeUnknown;
    } else if (size == *flashBytes) {
      match.Kind = MapMatch::Fit::Exact;
    } else if (size < *flashBytes) {
      match.Kind = MapMatch::Fit::Partial;
    } else {
      continue;  // it would reach past the end of the flash
    }
    matches.push_back(match);
  }
  std::sort(matches.begin(), matches.end(), [](const MapMatch& a, const MapMatch& b) {
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    if (a.SizeBytes != b.SizeBytes) {
      // Without a size the smallest map is the one every device of the product has room for.
      return a.Kind == MapMatch::Fit::SizeUnknown ? a.SizeBytes < b.SizeBytes
                                                  : a.SizeBytes > b.SizeBytes;
    }
    return a.Name < b.Name;
  });
  return matches;
}

DeviceIdentity SurveyDevice(Link& link, uint8_t version, const std::filesystem::path& mapFolder) {
  DeviceIdentity identity;
  const BootloaderInfo& info = link.CurrentBootloaderInfo;
  identity.AckVariant = link.AckVariant;
  identity.Version = version;

  // GET VERSION: in the 0x75 variant GetCommands has just asked it.
  if (link.AckVariant == 0x75) {
    identity.CommandsListed = false;
    identity.Commands = OfferedCodes(info.Flags);
    identity.VersionOptionBytes = std::vector<uint8_t>{info.OptionByte1, info.OptionByte2};
  } else {
    identity.CommandsListed = true;
    identity.Commands = info.Codes;
    uint8_t answeredVersion = 0, option1 = 0, option2 = 0;
    if (info.Flags.GetVersion != 0 &&
        link.GetVersion(&answeredVersion, &option1, &option2).Succeeded()) {
      identity.VersionOptionBytes = std::vector<uint8_t>{option1, option2};
    }
  }

  AskProductId(link, identity);
  const ProductLine* line = identity.Line;

  // F1 bootloaders count in GET VERSION's option bytes how often read protection was enabled
  // and disabled; more enables than disables means it is on. Two bytes without a checksum can be
  // garbled, so READ MEMORY has the last word where the bootloader offers it.
  std::string versionSaysOn;
  if (line != nullptr && line->VersionCountsProtection && identity.VersionOptionBytes) {
    const uint8_t enabled = (*identity.VersionOptionBytes)[0];
    const uint8_t disabled = (*identity.VersionOptionBytes)[1];
    if (enabled > disabled) {
      versionSaysOn = "GET VERSION: enabled " + std::to_string(enabled) + " times, disabled " +
                      std::to_string(disabled) + " times";
    }
  }

  const auto cannotRead = [&](const std::string& why) {
    if (identity.FlashSizeNote.empty()) identity.FlashSizeNote = why;
    if (identity.OptionBytesNote.empty()) identity.OptionBytesNote = why;
  };
  if (line == nullptr) {
    cannotRead(identity.ProductId ? "the product line is not known" : "no product ID");
  } else if (line->FlashSizeRegister == 0) {
    identity.FlashSizeNote = "the product line has no flash-size register";
  } else {
    identity.FlashSizeRegister = line->FlashSizeRegister;
  }
  if (info.Flags.Read == 0) cannotRead("the bootloader does not offer READ MEMORY");

  // READ MEMORY: the flash-size register, then the option bytes.
  if (line != nullptr && info.Flags.Read != 0) {
    ReadFlashSizeAndOptionBytes(link, *line, identity);
    if (identity.ReadProtection == Protection::On) cannotRead("read protection is on");
  } else if (!versionSaysOn.empty()) {
    identity.ReadProtection = Protection::On;
    identity.ProtectionNote = versionSaysOn;
  }
  if (identity.ReadProtection == Protection::Unknown && identity.ProtectionNote.empty()) {
    identity.ProtectionNote = "no READ MEMORY was answered";
  }

  if (identity.ProductId) {
    std::optional<uint32_t> flashBytes;
    if (identity.FlashSizeKb) flashBytes = *identity.FlashSizeKb * 1024u;
    identity.Maps = MatchingMaps(mapFolder, *identity.ProductId, flashBytes, &identity.MapProblems);
  }
  ReadUniqueId(link, line, identity);
  DescribeWriteProtection(mapFolder, identity);
  return identity;
}

namespace engine {

Outcome SurveyTarget(Run& run, const SurveyStep& step) {
  CommandSet commands;
  uint8_t version = 0;
  if (ActivateBootloader(run, step.TimeoutMs, commands, version) != Outcome::Continue) {
    return Outcome::Fail;
  }
  *step.Into = SurveyDevice(run.State.Link, version, step.MapFolder);
  return Outcome::Continue;
}

Plan SurveyPlan(const Plan& plan, DeviceIdentity& identity) {
  Plan survey;
  survey.Words = plan.Words;
  // The first "-c" (every default when there is none) and the reset sequence it starts.
  std::size_t n = 0;
  ConnectStep connect;
  if (!plan.Steps.empty()) {
    if (const auto* first = std::get_if<ConnectStep>(&plan.Steps.front().Action)) {
      connect = *first;
      survey.Steps.push_back(plan.Steps.front());
      const std::size_t at = plan.Steps.front().Index;
      const std::size_t restartFrom = plan.Steps.size() - plan.RestartSteps;
      for (n = 1; n < restartFrom && plan.Steps[n].Index == at &&
                  std::holds_alternative<LineStep>(plan.Steps[n].Action);
           ++n) {
        survey.Steps.push_back(plan.Steps[n]);
      }
    }
  }
  if (survey.Steps.empty()) survey.Steps.push_back(Step{0, connect});
  const std::string program = plan.Words.empty() ? std::string() : plan.Words[0];
  const std::filesystem::path folder = std::filesystem::path(program).parent_path() / "Map";
  survey.Steps.push_back(Step{0, SurveyStep{connect.Options.TimeoutMs, folder, &identity}});
  const std::size_t restart = std::min(plan.RestartSteps, plan.Steps.size() - n);
  survey.Steps.insert(survey.Steps.end(), plan.Steps.end() - static_cast<std::ptrdiff_t>(restart),
                      plan.Steps.end());
  survey.RestartSteps = restart;
  return survey;
}

}  // namespace engine

int IdentifyDevice(LoaderState& state, LoaderHost& host, const engine::Plan& plan,
                   DeviceIdentity& identity) {
  if (state.Running) return 1;
  state.LastError = Failure::None();
  if (plan.Fault) {
    state.LastError = *plan.Fault;
    return 1;
  }
  state.Running = true;
  const engine::Plan survey = engine::SurveyPlan(plan, identity);
  engine::Run run(state, host, survey);
  const engine::Outcome outcome = engine::Execute(run);
  state.Running = false;
  if (state.Link.SerialPort.IsOpen != 0) (void)state.Link.ClosePort();
  return outcome == engine::Outcome::Continue ? 0 : 1;
}

int IdentifyDevice(LoaderState& state, LoaderHost& host, const std::vector<std::string>& words,
                   DeviceIdentity& identity) {
  std::vector<std::string> vector = {words.empty() ? std::string() : words[0], "-c"};
  if (words.size() > 1) vector.insert(vector.end(), words.begin() + 1, words.end());
  // The option words of "-c" and nothing else: identification runs no other command.
  engine::Plan plan = engine::Parse(vector);
  for (std::size_t i = 2; i < vector.size() && !plan.Fault; ++i) {
    if (IsCommandWord(vector[i])) {
      plan.Fault = engine::Failure{engine::Format(engine::msg::kBadParameter, vector[i]), "",
                                   ExitClass::Usage};
    }
  }
  return IdentifyDevice(state, host, plan, identity);
}

}  // namespace varnel
