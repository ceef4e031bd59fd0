// The texts the engine shows its host, exactly as the user sees them; "{}" and "{:X}" are the
// places of engine::Format's arguments.
#pragma once

namespace varnel::engine::msg {

inline constexpr const char* kBadParameter = "Bad parameter [{}].";
inline constexpr const char* kCannotOpenPort =
    "Cannot open the com port, the port may\nbe in use by another application.";
inline constexpr const char* kUnsupportedTarget =
    "This version is not intended to support the <{}> target.";
inline constexpr const char* kUnrecognizedDevice =
    "Unrecognized device... Please reset your device and try again.";
inline constexpr const char* kNoResponse =
    "No response from the target, the boot loader cannot be started.\nPlease verify the boot mode "
    "configuration, reset your device and try again.";
inline constexpr const char* kActivationFailed = "Device activation failed.";
inline constexpr const char* kRoutineMismatchErase =
    "{} at address :0x{:X}.\n{}\nPlease disable the write protection then try again.";
inline constexpr const char* kRoutineMismatchDownload =
    "{} at address :0x{:X}.\n{}\nPlease disable the write protection then try agin.";
inline constexpr const char* kDataNotMatching = "Data not matching ";
inline constexpr const char* kPageMayBeProtected = "The page may be write protected.";
inline constexpr const char* kEraseFailed = "Erase failed.";
// "-F": the RAM flasher.
inline constexpr const char* kFlasherDidNotStart = "The RAM flasher did not start.";
inline constexpr const char* kFlasherNotLoaded = "The RAM flasher cannot be loaded.";
inline constexpr const char* kFlasherWrongDevice = "The RAM flasher does not run on this device.";
inline constexpr const char* kFlasherRateFailed = "The line cannot carry {} baud.";
inline constexpr const char* kFlasherWriteFailed = "Write failed.";
inline constexpr const char* kFlasherVerifyFailed = "Verify failed.";
inline constexpr const char* kFlasherLeaveFailed =
    "The RAM flasher did not return to the boot loader.";
inline constexpr const char* kUploadFailed = "Upload failed.";
// "-Cmp" found bytes of the file that the flash does not hold (the argument: the file).
inline constexpr const char* kFlashDiffers = "The flash differs from {}.";
inline constexpr const char* kCannotWriteFile = "Cannot write to file {}.";
inline constexpr const char* kFileDoesNotExist = "File does not exist {}.";
inline constexpr const char* kCannotOpenFile = "Canot open file {}.";
inline constexpr const char* kFlashReadProtected = "The flash may be read protected.";
inline constexpr const char* kPagesWriteProtected = "Some pages may be write protected.";
inline constexpr const char* kUnableToLoadRoutine = "Unable to load data from this file ";
inline constexpr const char* kUnableToLoadRoutineEnd = " ...";

// Texts of this system for the cases the walk decides itself.
inline constexpr const char* kUnusableBlockSize =
    "The device map {} gives no usable packet size (PacketSize must leave a block size of 4 to "
    "252 bytes).";
inline constexpr const char* kNoDataForDevice = "{} holds no data inside the device's flash.";
inline constexpr const char* kMayBeCutShort = "{} may be cut short: ";
inline constexpr const char* kNoDeviceMap =
    "No device map is loaded; identify the target with -i first.";

// Refusals of the device in "-o", "-p" and "-r", which fail the run with their cause.
inline constexpr const char* kOptionBytesNotRead = "Option bytes could not be read.";
inline constexpr const char* kOptionBytesNotWritten = "Option bytes could not be written.";
inline constexpr const char* kReadProtectionNotSet = "Read protection could not be set.";
inline constexpr const char* kReadProtectionNotRemoved = "Read protection could not be removed.";
inline constexpr const char* kWriteProtectionNotSet = "Write protection could not be set.";
inline constexpr const char* kWriteProtectionNotRemoved = "Write protection could not be removed.";
// After a command that restarts the device (an option-byte write, a protection change).
inline constexpr const char* kNotBackAfterRestart =
    "The boot loader did not answer again after {}; reset the device and try again.";
inline constexpr const char* kGoRefused = "The device refused to run the code at 0x{:08X}.";
// "-Rts" or "-Dtr" on a line that set another state than the one asked (the argument: RTS or DTR).
inline constexpr const char* kLineNotSet = "The {} line could not be set as asked.";
// "-i" on a device whose product ID is not the map's.
inline constexpr const char* kDeviceNotMap =
    "The device (product 0x{:03X}) does not match the map {} (product 0x{:03X}).";

// The production additions: the serial number of "-s" and the run record.
inline constexpr const char* kStampNotWritten =
    "The serial number {} could not be written and read back; it is spent.";
inline constexpr const char* kCounterNotNumber = "The counter file {} holds no serial number.";
inline constexpr const char* kCounterUnusable = "The counter file {} cannot be read or written.";
inline constexpr const char* kReportNotWritable = "The report file {} cannot be written.";
// A counter that would hand a number out twice, or has none left; the number follows the name.
inline constexpr const char* kCounterTwice = "The counter file {} lists {} twice.";
inline constexpr const char* kCounterSpent =
    "The counter file {} lists {}, which its ledger names as spent.";
inline constexpr const char* kCounterExhausted = "The counter file {} is exhausted.";
inline constexpr const char* kLedgerNotWritten = "The serial numbers' ledger {} cannot be written.";
// The serial numbers' ledger in a database (postgresql://).
inline constexpr const char* kLedgerNoCounter = "The ledger has no counter {}.";
inline constexpr const char* kLedgerUnusable = "The ledger {} cannot be used.";
inline constexpr const char* kLedgerUnreadable =
    "The serial numbers' ledger {} cannot be read whole.";
// A run that takes a number from a counter, on a board whose unique ID was not read.
inline constexpr const char* kNoUniqueId =
    "The board's unique ID could not be read; a serial number of {} is given to a known board "
    "only.";
inline constexpr const char* kBoardBeingWritten =
    "The board {} is being given a serial number by another run.";
inline constexpr const char* kCannotReadFile = "The file {} cannot be read to its end.";
inline constexpr const char* kRecordLost = "The record could not be written to {}.";
// "--expect-sha256": a file of "-d" with another digest.
inline constexpr const char* kNotTheExpectedImage = "The file {} is not the expected image.";
// A signal stopped the run (the argument: its number).
inline constexpr const char* kInterrupted = "Interrupted by signal {}.";

// Status texts.
inline constexpr const char* kErasing = "Erasing...";
inline constexpr const char* kUploading = "Uploading...";
inline constexpr const char* kLoading = "Loading...";
inline constexpr const char* kVerifying = "Verifying...";
inline constexpr const char* kStamping = "Stamping...";

}  // namespace varnel::engine::msg
