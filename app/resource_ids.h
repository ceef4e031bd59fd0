// The dialog's resource identifiers and fixed texts. Controls carry their identifier as object
// name ("1001"), so tests and tools find them by it.
#pragma once

namespace varnel::ids {

inline constexpr int kAboutDialog = 100;
inline constexpr int kAboutMenuText = 101;
inline constexpr int kMainDialog = 102;
inline constexpr int kIcon = 128;
inline constexpr int kLoadBitmap = 130;
inline constexpr int kLogoBitmap = 136;

inline constexpr int kCloseButton = 1;  // the framework's OK
inline constexpr int kPortList = 1001;
inline constexpr int kFileName = 1002;
inline constexpr int kLoadButton = 1003;
inline constexpr int kStatusText = 1004;
inline constexpr int kProgressBar = 1005;
inline constexpr int kBrowseButton = 1006;
inline constexpr int kPercentText = 1007;

inline constexpr int kAboutCommand = 16;  // 0x10, the About entry's command

inline constexpr const char* kAboutMenuString = "&About Varnel Flash Loader...";
inline constexpr const char* kDialogCaption = "Varnel Flash Loader";
inline constexpr const char* kAboutCaption = "About VarnelFlashLoader";
inline constexpr const char* kAboutProductLine = "Varnel Flash Loader, Version 1.0";
inline constexpr const char* kAboutCopyrightLine = "Copyright (C) 2026 Varnel";
inline constexpr const char* kEngineBoxCaption = "VarnelFlashLoader";

inline constexpr const char* kBrowseTitle = "Select Varnel File";
// Every format the engine reads (HEX, S-records, raw binary); the Win32 filter takes the
// patterns apart from the label, separated by ";".
inline constexpr const char* kBrowseHexFilter = "Varnel Files (*.hex *.s19 *.bin)";
inline constexpr const char* kBrowseHexPatterns = "*.hex;*.s19;*.bin";
inline constexpr const char* kBrowseAllFilter = "All Files (*.*)";
inline constexpr const char* kBrowseSuffix = "hex";

}  // namespace varnel::ids
