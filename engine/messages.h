// The texts the engine shows its host, exactly as the user sees them.
#pragma once

namespace varnel::engine::msg {

inline constexpr const char* kBadParameter = "Bad parameter [%s].";
inline constexpr const char* kCannotOpenPort =
    "Cannot open the com port, the port may\nbe in use by another application.";
inline constexpr const char* kUnsupportedTarget =
    "This version is not intended to support the <%s> target.";
inline constexpr const char* kUnrecognizedDevice =
    "Unrecognized device... Please reset your device and try again.";
inline constexpr const char* kNoResponse =
    "No response from the target, the boot loader cannot be started.\nPlease verify the boot mode "
    "configuration, reset your device and try again.";
inline constexpr const char* kActivationFailed = "Device activation failed.";
inline constexpr const char* kRoutineMismatchErase =
    "%s at address :0x%X.\n%s\nPlease disable the write protection then try again.";
inline constexpr const char* kRoutineMismatchDownload =
    "%s at address :0x%X.\n%s\nPlease disable the write protection then try agin.";
inline constexpr const char* kDataNotMatching = "Data not matching ";
inline constexpr const char* kPageMayBeProtected = "The page may be write protected.";
inline constexpr const char* kEraseFailed = "Erase failed.";
inline constexpr const char* kUploadFailed = "Upload failed.";
inline constexpr const char* kCannotWriteFile = "Cannot write to file %s.";
inline constexpr const char* kFileDoesNotExist = "File does not exist %s.";
inline constexpr const char* kCannotOpenFile = "Canot open file %s.";
inline constexpr const char* kFlashReadProtected = "The flash may be read protected.";
inline constexpr const char* kPagesWriteProtected = "Some pages may be write protected.";
inline constexpr const char* kUnableToLoadRoutine = "Unable to load data from this file ";
inline constexpr const char* kUnableToLoadRoutineEnd = " ...";

// Texts of this system for the cases the walk decides itself.
inline constexpr const char* kUnusableBlockSize =
    "The device map %s gives no usable packet size (PacketSize must leave a block size of 4 to "
    "252 bytes).";
inline constexpr const char* kNoDataForDevice = "%s holds no data inside the device's flash.";
inline constexpr const char* kMayBeCutShort = "%s may be cut short: ";
inline constexpr const char* kNoDeviceMap =
    "No device map is loaded; identify the target with -i first.";

// Status texts.
inline constexpr const char* kErasing = "Erasing...";
inline constexpr const char* kUploading = "Uploading...";
inline constexpr const char* kLoading = "Loading...";
inline constexpr const char* kVerifying = "Verifying...";

}  // namespace varnel::engine::msg
