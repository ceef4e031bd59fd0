// The texts the engine shows its host, exactly as the user sees them.
#pragma once

namespace varnel::engine::msg {

inline constexpr const char* BadParameter = "Bad parameter [%s].";
inline constexpr const char* CannotOpenPort =
    "Cannot open the com port, the port may\nbe in use by another application.";
inline constexpr const char* UnsupportedTarget =
    "This version is not intended to support the <%s> target.";
inline constexpr const char* UnrecognizedDevice =
    "Unrecognized device... Please reset your device and try again.";
inline constexpr const char* NoResponse =
    "No response from the target, the boot loader cannot be started.\nPlease verify the boot mode "
    "configuration, reset your device and try again.";
inline constexpr const char* ActivationFailed = "Device activation failed.";
inline constexpr const char* RoutineMismatchErase =
    "%s at address :0x%X.\n%s\nPlease disable the write protection then try again.";
inline constexpr const char* RoutineMismatchDownload =
    "%s at address :0x%X.\n%s\nPlease disable the write protection then try agin.";
inline constexpr const char* DataNotMatching = "Data not matching ";
inline constexpr const char* PageMayBeProtected = "The page may be write protected.";
inline constexpr const char* EraseFailed = "Erase failed.";
inline constexpr const char* UploadFailed = "Upload failed.";
inline constexpr const char* CannotWriteFile = "Cannot write to file %s.";
inline constexpr const char* FileDoesNotExist = "File does not exist %s.";
inline constexpr const char* CannotOpenFile = "Canot open file %s.";
inline constexpr const char* FlashReadProtected = "The flash may be read protected.";
inline constexpr const char* PagesWriteProtected = "Some pages may be write protected.";
inline constexpr const char* UnableToLoadRoutine = "Unable to load data from this file ";
inline constexpr const char* UnableToLoadRoutineEnd = " ...";

// Texts of this system for the cases the walk decides itself.
inline constexpr const char* UnusableBlockSize =
    "The device map %s gives no usable packet size (PacketSize must leave a block size of 4 to "
    "252 bytes).";
inline constexpr const char* NoDataForDevice = "%s holds no data inside the device's flash.";
inline constexpr const char* MayBeCutShort = "%s may be cut short: ";
inline constexpr const char* NoDeviceMap =
    "No device map is loaded; identify the target with -i first.";

// Status texts.
inline constexpr const char* Erasing = "Erasing...";
inline constexpr const char* Uploading = "Uploading...";
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Verifying = "Verifying...";

}  // namespace varnel::engine::msg
