// The identity as text, one fact a line, and as one JSON object with the same fields.
#include <cstdio>

#include "engine/identify_device.h"
#include "engine/json_writer.h"
#include "link/opcode_table.h"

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

std::string ListedCommandName(uint8_t code) {
  const OpcodeRow* row = FindOpcode(code);
  if (row == nullptr) return Hex(code, 2);
  // Two codes of one command (0x71 beside 0x73, 0x91 beside 0x92): the older one by its code.
  for (const OpcodeRow& other : kOpcodeTable) {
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

  for (const std::string& problem : id.MapProblems) line("Map", problem);
  if (id.Maps.empty() && id.MapProblems.empty()) {
    line("Map", id.ProductId ? "none of the shipped maps fits" : "none (no product ID)");
  } else if (id.Maps.empty()) {
    line("Map", "none of the maps that could be read fits");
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
  JsonWriter json;
  const auto optionalText = [&](const char* key, bool present, const std::string& value) {
    json.Key(key);
    if (present) {
      json.String(value);
    } else {
      json.Null();
    }
  };
  const auto bytes = [&](const char* key, const std::optional<std::vector<uint8_t>>& values) {
    json.Key(key);
    if (!values) {
      json.Null();
      return;
    }
    json.BeginArray();
    for (uint8_t b : *values) json.String(Hex(b, 2));
    json.EndArray();
  };

  json.BeginObject();
  json.Key("ack_variant");
  json.String(Hex(static_cast<uint32_t>(id.AckVariant), 2));
  json.Key("bootloader_version");
  json.String(VersionText(id.Version));
  json.Key("commands_listed");
  json.Bool(id.CommandsListed);
  json.Key("commands");
  json.BeginArray();
  for (uint8_t code : id.Commands) json.String(ListedCommandName(code));
  json.EndArray();
  bytes("get_version_option_bytes", id.VersionOptionBytes);

  optionalText("product_id", id.ProductId.has_value(), id.ProductId ? Hex(*id.ProductId, 3) : "");
  optionalText("product_line", id.Line != nullptr, id.Line != nullptr ? id.Line->Name : "");
  optionalText("product_id_note", !id.ProductIdNote.empty(), id.ProductIdNote);

  json.Key("read_protection");
  json.String(ProtectionWord(id.ReadProtection));
  json.Key("read_protection_note");
  json.String(id.ProtectionNote);

  json.Key("flash_size_kb");
  if (id.FlashSizeKb) {
    json.Number(*id.FlashSizeKb);
  } else {
    json.Null();
  }
  optionalText("flash_size_register", id.FlashSizeRegister != 0, Hex(id.FlashSizeRegister, 8));
  optionalText("flash_size_note", !id.FlashSizeKb.has_value(), id.FlashSizeNote);

  optionalText("option_bytes_address", id.Line != nullptr,
               id.Line != nullptr ? Hex(id.Line->OptionBytesAddress, 8) : "");
  bytes("option_bytes", id.OptionBytes);
  optionalText("option_bytes_note", !id.OptionBytes.has_value(), id.OptionBytesNote);

  json.Key("maps");
  json.BeginArray();
  for (const MapMatch& map : id.Maps) {
    json.BeginObject();
    json.Key("name");
    json.String(map.Name);
    json.Key("size_kb");
    json.Number(map.SizeBytes / 1024);
    json.Key("fit");
    json.String(FitWord(map.Kind));
    json.EndObject();
  }
  json.EndArray();
  json.Key("map_problems");
  json.BeginArray();
  for (const std::string& problem : id.MapProblems) json.String(problem);
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}

}  // namespace varnel
