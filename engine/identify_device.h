// "varnel-loader --identify": what the device on the line tells about itself, asked without
// changing anything on it, and the shipped device maps that fit it.
//
// IdentifyDevice opens the port with the option words of "-c", activates the bootloader as "-i"
// does (same messages on failure) and then sends only GET VERSION, GET ID and READ MEMORY: the
// flash-size register where the product line has one and the option bytes. A READ MEMORY refused
// at its first acknowledge means read protection; on F1 lines GET VERSION's two option bytes
// (times read protection was enabled and disabled) may tell it before any read. The maps are
// matched by the ProductId key of their Product section and by the size of their pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/plan.h"
#include "engine/product_lines.h"

namespace varnel {

enum class Protection { Unknown, Off, On };

struct MapMatch {
  enum class Fit {
    Exact,        // product and flash size match
    Partial,      // product matches; the map covers the start of a larger flash
    SizeUnknown,  // product matches; the flash size could not be read
  };
  std::string Name;  // the map's name for "-i"
  uint32_t SizeBytes = 0;
  Fit Kind = Fit::Exact;
};

struct DeviceIdentity {
  int32_t AckVariant = 0;
  uint8_t Version = 0;
  // The codes GET listed; in the 0x75 variant, which has no GET, the codes taken as offered.
  bool CommandsListed = false;
  std::vector<uint8_t> Commands;
  std::optional<std::vector<uint8_t>> VersionOptionBytes;  // GET VERSION's two bytes
  std::optional<uint32_t> ProductId;
  std::string ProductIdNote;  // why there is none
  const ProductLine* Line = nullptr;
  Protection ReadProtection = Protection::Unknown;
  std::string ProtectionNote;  // how it was learnt, or why not
  std::optional<uint32_t> FlashSizeKb;
  uint32_t FlashSizeRegister = 0;
  std::string FlashSizeNote;                        // why there is no size
  std::optional<std::vector<uint8_t>> OptionBytes;  // 16 bytes at Line->OptionBytesAddress
  std::string OptionBytesNote;                      // why there are none
  std::optional<std::string> UniqueId;              // 24 hexadecimal digits
  std::string UniqueIdNote;                         // why there is none
  // The write protection the option bytes' WRP bits give, as the pages of the best map (or as
  // address ranges without one): "none", or a clause naming them; empty with a note when unknown.
  std::string WriteProtection;
  std::string WriteProtectionNote;
  std::vector<MapMatch> Maps;            // best first
  std::vector<std::string> MapProblems;  // no Map folder, maps that cannot be read or are refused
};

// 0 when a device answered (identity filled), 1 otherwise with state.LastError set as "-c"
// and "-i" set it. words[0] is the program (Map/ is looked for beside it), the rest the option
// words of "-c". The port is closed at the end.
// The same with the port settings of a parsed plan's first "-c" (and its reset sequence): a front
// end that runs one plan on many ports asks each board with the plan it flashes it with.
int IdentifyDevice(LoaderState& state, LoaderHost& host, const engine::Plan& plan,
                   DeviceIdentity& identity);
int IdentifyDevice(LoaderState& state, LoaderHost& host, const std::vector<std::string>& words,
                   DeviceIdentity& identity);

// The read-only questions, on a bootloader that has just answered GET (GetCommands) with
// `version`. Map/ is `mapFolder`.
DeviceIdentity SurveyDevice(Link& link, uint8_t version, const std::filesystem::path& mapFolder);

// The maps in `mapFolder` for `productId`, best first: the exact size, then maps that cover only
// the start of the flash (largest first); with no size known every map of the product, smallest
// first. Maps larger than the flash are left out. A missing folder and the map files that cannot
// be read or are refused are added to `problems` (when given), one text each.
std::vector<MapMatch> MatchingMaps(const std::filesystem::path& mapFolder, uint32_t productId,
                                   std::optional<uint32_t> flashBytes,
                                   std::vector<std::string>* problems = nullptr);

// Whether the identity holds anything the device told in a form that can be checked: a product
// ID (GET ID) or a READ MEMORY answered or refused cleanly. A run that learnt neither ends with
// an exit status other than 0.
bool IdentityTrustworthy(const DeviceIdentity& identity);

// A command code's name as the identity shows it ("READ MEMORY"; "0x50" for one we do not know).
std::string ListedCommandName(uint8_t code);

// The port table (`paths`, with the system's port names `names` where it has them) as one JSON
// array, a line: per port its name (COMn), number, path and what the system tells of the USB
// adapter behind it (usb_id, product, serial, by_id, latency_timer_ms; null when unknown).
std::string PortListJson(const std::vector<std::string>& paths,
                         const std::vector<std::string>& names);

// One fact a line, and the same facts as one JSON object (both end with a line break).
std::string IdentityText(const DeviceIdentity& identity);
std::string IdentityJson(const DeviceIdentity& identity);

}  // namespace varnel
