// The identity as text, one fact a line, and as one JSON object with the same fields.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/identify_device.h"

namespace varnel {
namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// "2.2": the high and the low four bits, as the device maps name a version.
std::string VersionText(uint8_t version) {
  char text[8];
  std::snprintf(text, sizeof text, "%x.%x", version >> 4, version & 0xF);
  return text;
}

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

std::string ByteList(const std::vector<uint8_t>& bytes, const char* separator) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    text += Hex(bytes[i], 2);
  }
  return text;
}

}  // namespace

std::string CommandName(uint8_t code) {
  switch (code) {
    case 0x00:
      return "GET";
    case 0x01:
      return "GET VERSION";
    case 0x02:
      return "GET ID";
    case 0x11:
      return "READ MEMORY";
    case 0x21:
      return "GO";
    case 0x31:
      return "WRITE MEMORY";
    case 0x43:
      return "ERASE";
    case 0x44:
      return "EXTENDED ERASE";
    case 0x63:
      return "WRITE PROTECT";
    case 0x71:
      return "WRITE UNPROTECT 0x71";
    case 0x73:
      return "WRITE UNPROTECT";
    case 0x82:
      return "READOUT PROTECT";
    case 0x91:
      return "READOUT UNPROTECT 0x91";
    case 0x92:
      return "READOUT UNPROTECT";
    default:
      return Hex(code, 2);
  }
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
    commands += CommandName(code);
  }
  if (commands.empty()) commands = "none";
  if (!id.CommandsListed) commands += " (taken as offered: the 0x75 variant has no GET)";
  line("Commands", commands);
  line("GET VERSION option bytes",
       id.VersionOptionBytes ? ByteList(*id.VersionOptionBytes, " ") : "not read");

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
  if (id.OptionBytes && id.Line != nullptr) {
    line("Option bytes",
         ByteList(*id.OptionBytes, " ") + " (at " + Hex(id.Line->OptionBytesAddress, 8) + ")");
  } else {
    line("Option bytes", "not read (" + id.OptionBytesNote + ")");
  }

  if (id.Maps.empty()) {
    line("Map", id.ProductId ? "none of the shipped maps fits" : "none (no product ID)");
  }
  for (const MapMatch& map : id.Maps) {
    std::string why;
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
  const auto optionalText = [](bool present, const std::string& value) {
    return present ? Json(value) : Json(nullptr);
  };
  const auto bytes = [](const std::optional<std::vector<uint8_t>>& values) {
    if (!values) return Json(nullptr);
    Json list = Json::array();
    for (uint8_t b : *values) list.push_back(Hex(b, 2));
    return list;
  };

  Json json = Json::object();
  json["ack_variant"] = Hex(static_cast<uint32_t>(id.AckVariant), 2);
  json["bootloader_version"] = VersionText(id.Version);
  json["commands_listed"] = id.CommandsListed;
  Json commands = Json::array();
  for (uint8_t code : id.Commands) commands.push_back(CommandName(code));
  json["commands"] = commands;
  json["get_version_option_bytes"] = bytes(id.VersionOptionBytes);

  json["product_id"] =
      optionalText(id.ProductId.has_value(), id.ProductId ? Hex(*id.ProductId, 3) : "");
  json["product_line"] = optionalText(id.Line != nullptr, id.Line != nullptr ? id.Line->Name : "");
  json["product_id_note"] = optionalText(!id.ProductIdNote.empty(), id.ProductIdNote);

  json["read_protection"] = ProtectionWord(id.ReadProtection);
  json["read_protection_note"] = id.ProtectionNote;

  json["flash_size_kb"] = id.FlashSizeKb ? Json(*id.FlashSizeKb) : Json(nullptr);
  json["flash_size_register"] =
      optionalText(id.FlashSizeRegister != 0, Hex(id.FlashSizeRegister, 8));
  json["flash_size_note"] = optionalText(!id.FlashSizeKb.has_value(), id.FlashSizeNote);

  json["option_bytes_address"] = optionalText(
      id.Line != nullptr, id.Line != nullptr ? Hex(id.Line->OptionBytesAddress, 8) : "");
  json["option_bytes"] = bytes(id.OptionBytes);
  json["option_bytes_note"] = optionalText(!id.OptionBytes.has_value(), id.OptionBytesNote);

  Json maps = Json::array();
  for (const MapMatch& map : id.Maps) {
    maps.push_back(
        {{"name", map.Name}, {"size_kb", map.SizeBytes / 1024}, {"fit", FitWord(map.Kind)}});
  }
  json["maps"] = maps;
  // A map's file name need not be UTF-8: such bytes are replaced, the text stays valid JSON.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace varnel
