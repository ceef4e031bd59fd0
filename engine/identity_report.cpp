// The identity as text, one fact a line, and as one JSON object with the same fields.
#include <nlohmann/json.hpp>

#include "engine/format.h"
#include "engine/identify_device.h"
#include "link/opcode_table.h"
#include "link/port_table.h"

namespace varnel {
namespace {

std::string Hex(uint32_t value, int digits) {
  return engine::Format("0x{:0{}X}", value, digits);
}

// "2.2": the high and the low four bits, as the device maps name a version.
std::string VersionText(uint8_t version) {
  return engine::Format("{:x}.{:x}", version >> 4, version & 0xF);
}

// The switch has no default, so a compiler can warn when an enumerator is added without a word
// here.
const char* ProtectionWord(Protection protection) {
  switch (protection) {
    case Protection::Off:
      return "off";
    case Protection::On:
      return "on";
    case Protection::Unknown:
      break;
  }
  return "unknown";
}

// These words are the values of "fit" in the JSON; the text form writes a sentence for each case
// instead, so a new Fit needs both places.
const char* FitWord(MapMatch::Fit fit) {
  switch (fit) {
    case MapMatch::Fit::Exact:
      return "exact";
    case MapMatch::Fit::Partial:
      return "partial";
    case MapMatch::Fit::SizeUnknown:
      break;
  }
  return "size-unknown";
}

// The separator goes between bytes, not after the last: 0xA5 and 0x5A with " " give "0xA5 0x5A".
// An empty list gives an empty text.
std::string ByteList(const std::vector<uint8_t>& bytes, const char* separator) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    text += Hex(bytes[i], 2);
  }
  return text;
}

}  // namespace

std::string ListedCommandName(uint8_t code) {
  const OpcodeRow* row = FindOpcode(code);
  if (row == nullptr) return Hex(code, 2);
  // Two codes of one command (0x71 beside 0x73, 0x91 beside 0x92): the older one by its code.
  for (const OpcodeRow& other : kOpcodeTable) {
    // The names are compared as text, and a match counts when its code is higher. So 0x71 finds
    // 0x73 and gets its code appended, while 0x73 finds nothing higher and keeps the plain name.
    if (&other != row && std::string(other.Name) == row->Name && other.Code > row->Code) {
      return std::string(row->Name) + " " + Hex(code, 2);
    }
  }
  return row->Name;
}

std::string IdentityText(const DeviceIdentity& id) {
  std::string text;
  const auto line = [&](const std::string& name, const std::string& value) {
    text += name + ": " + value + "\n";
  };

  line("Acknowledge variant", Hex(static_cast<uint32_t>(id.AckVariant), 2));
  line("Bootloader version", VersionText(id.Version));
  std::string commands;
  for (uint8_t code : id.Commands) {
    if (!commands.empty()) commands += ", ";
    commands += ListedCommandName(code);
  }
  // Must come before the suffix is added below, which would make the text non-empty and hide that
  // no command is known.
  if (commands.empty()) commands = "none";
  if (!id.CommandsListed) commands += " (taken as offered: the 0x75 variant has no GET)";
  line("Commands", commands);
  line("GET VERSION option bytes",
       id.VersionOptionBytes ? ByteList(*id.VersionOptionBytes, " ") : "not read");

  // An ID can be known while its product line is not: 0x410 without a Line prints as "0x410 (line
  // not known)".
  if (id.ProductId) {
    line("Product ID", Hex(*id.ProductId, 3) + " (" +
                           (id.Line != nullptr ? id.Line->Name : "line not known") + ")");
  } else {
    line("Product ID", "not read (" + id.ProductIdNote + ")");
  }
  line("Read protection",
       std::string(ProtectionWord(id.ReadProtection)) + " (" + id.ProtectionNote + ")");
  if (id.FlashSizeKb) {
    line("Flash size", std::to_string(*id.FlashSizeKb) + " KB (flash-size register at " +
                           Hex(id.FlashSizeRegister, 8) + ")");
  } else {
    line("Flash size", "not read (" + id.FlashSizeNote + ")");
  }
  // The bytes alone are not enough here, because the address printed beside them comes from Line.
  if (id.OptionBytes && id.Line != nullptr) {
    line("Option bytes",
         ByteList(*id.OptionBytes, " ") + " (at " + Hex(id.Line->OptionBytesAddress, 8) + ")");
  } else {
    line("Option bytes", "not read (" + id.OptionBytesNote + ")");
  }

  if (id.UniqueId) {
    line("Unique ID", *id.UniqueId + " (at " + Hex(id.Line->UniqueIdAddress, 8) + ")");
  } else {
    line("Unique ID", "unknown (" + id.UniqueIdNote + ")");
  }
  // An empty text means unknown. A device without write protection has the text "none", which is
  // printed as it stands.
  line("Write protection", id.WriteProtection.empty() ? "unknown (" + id.WriteProtectionNote + ")"
                                                      : id.WriteProtection);

  for (const std::string& problem : id.MapProblems) line("Map", problem);
  // Problems were listed just above, so a lack of maps is worded differently when some files could
  // not be judged.
  if (id.Maps.empty() && id.MapProblems.empty()) {
    line("Map", id.ProductId ? "none of the shipped maps fits" : "none (no product ID)");
  } else if (id.Maps.empty()) {
    line("Map", "none of the maps that could be read fits");
  }
  for (const MapMatch& map : id.Maps) {
    std::string why;
    // Whole kilobytes, any remainder dropped: 65536 bytes give "64 KB".
    const std::string size = std::to_string(map.SizeBytes / 1024) + " KB";
    switch (map.Kind) {
      case MapMatch::Fit::Exact:
        why = "product and flash size match";
        break;
      case MapMatch::Fit::Partial:
        why = "covers the first " + size + " of the flash";
        break;
      case MapMatch::Fit::SizeUnknown:
        why = size + ", the flash size is not known";
        break;
    }
    line("Map", map.Name + " (" + why + ")");
  }
  return text;
}

std::string IdentityJson(const DeviceIdentity& id) {
  using Json = nlohmann::ordered_json;
  // A caller's `value` is evaluated before `present` is looked at, so callers must not dereference
  // an empty optional or a null Line in that argument. Hence the conditional expressions below
  // that pass "" in its place.
  const auto optionalText = [](bool present, const std::string& value) {
    return present ? Json(value) : Json(nullptr);
  };
  const auto bytes = [](const std::optional<std::vector<uint8_t>>& values) {
    // Not read gives null; read but empty would give [], so the two stay distinct.
    if (!values) return Json(nullptr);
    Json list = Json::array();
    for (uint8_t b : *values) list.push_back(Hex(b, 2));
    return list;
  };

  // ordered_json keeps the order of insertion, so the order of the assignments below is the order
  // of the keys in the output.
  Json json = Json::object();
  json["ack_variant"] = Hex(static_cast<uint32_t>(id.AckVariant), 2);
  json["bootloader_version"] = VersionText(id.Version);
  json["commands_listed"] = id.CommandsListed;
  Json commands = Json::array();
  for (uint8_t code : id.Commands) commands.push_back(ListedCommandName(code));
  json["commands"] = commands;
  json["get_version_option_bytes"] = bytes(id.VersionOptionBytes);

  json["product_id"] =
      optionalText(id.ProductId.has_value(), id.ProductId ? Hex(*id.ProductId, 3) : "");
  json["product_line"] = optionalText(id.Line != nullptr, id.Line != nullptr ? id.Line->Name : "");
  // Here the note's own text decides. The notes for flash size, option bytes and unique ID depend
  // on the value being absent, so they can be an empty string rather than null.
  json["product_id_note"] = optionalText(!id.ProductIdNote.empty(), id.ProductIdNote);

  json["read_protection"] = ProtectionWord(id.ReadProtection);
  json["read_protection_note"] = id.ProtectionNote;

  json["flash_size_kb"] = id.FlashSizeKb ? Json(*id.FlashSizeKb) : Json(nullptr);
  // Address 0 stands for no register. The address does not depend on the size, so it can be
  // present while flash_size_kb is null.
  json["flash_size_register"] =
      optionalText(id.FlashSizeRegister != 0, Hex(id.FlashSizeRegister, 8));
  json["flash_size_note"] = optionalText(!id.FlashSizeKb.has_value(), id.FlashSizeNote);

  // Follows from the product line alone, so it is given even when the bytes themselves could not
  // be read.
  json["option_bytes_address"] = optionalText(
      id.Line != nullptr, id.Line != nullptr ? Hex(id.Line->OptionBytesAddress, 8) : "");
  json["option_bytes"] = bytes(id.OptionBytes);
  json["option_bytes_note"] = optionalText(!id.OptionBytes.has_value(), id.OptionBytesNote);

  json["unique_id"] = optionalText(id.UniqueId.has_value(), id.UniqueId.value_or(""));
  json["unique_id_note"] = optionalText(!id.UniqueId.has_value(), id.UniqueIdNote);
  json["write_protection"] = optionalText(!id.WriteProtection.empty(), id.WriteProtection);
  json["write_protection_note"] = optionalText(id.WriteProtection.empty(), id.WriteProtectionNote);

  Json maps = Json::array();
  for (const MapMatch& map : id.Maps) {
    maps.push_back(
        {{"name", map.Name}, {"size_kb", map.SizeBytes / 1024}, {"fit", FitWord(map.Kind)}});
  }
  json["maps"] = maps;
  Json problems = Json::array();
  for (const std::string& problem : id.MapProblems) problems.push_back(problem);
  json["map_problems"] = problems;
  // A map's file name need not be UTF-8: such bytes are replaced, the text stays valid JSON.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string PortListJson(const std::vector<std::string>& paths,
                         const std::vector<std::string>& names) {
  using Json = nlohmann::ordered_json;
  const auto text = [](const std::string& value) {
    return value.empty() ? Json(nullptr) : Json(value);
  };
  Json list = Json::array();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The rfind from position 0 tests for a leading "COM". `names` may be shorter than `paths`; a
    // port without such a name gets one from its place, so the third path becomes "COM3".
    const bool named = i < names.size() && names[i].rfind("COM", 0) == 0;
    const PortDescription d = DescribePort(paths[i]);
    list.push_back(
        {{"name", named ? names[i] : "COM" + std::to_string(i + 1)},
         {"number", i + 1},
         {"path", paths[i]},
         {"usb_id", text(d.UsbId)},
         {"product", text(d.Product)},
         {"serial", text(d.Serial)},
         {"by_id", text(d.ById)},
         {"latency_timer_ms", d.LatencyTimerMs >= 0 ? Json(d.LatencyTimerMs) : Json(nullptr)}});
  }
  return list.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace varnel
