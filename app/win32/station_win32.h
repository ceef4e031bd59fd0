// VarnelFlashLoader.exe --station [--fullscreen] [--no-sound] OPTIONS...: the station in a native
// window, a tile per slot, drawn from varnel-loader.exe --station --json beside the program.
#pragma once

#include <string>
#include <vector>

namespace varnel::app {

// `words` are the program's arguments after its name, the first being --station; the exit status
// when the window closes.
int RunStationWin32(const std::vector<std::wstring>& words);

}  // namespace varnel::app
