// VarnelFlashLoader: the desktop dialog that flashes a firmware file into a Varnel device.
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/station_window.h"
#include "common/version.h"

namespace {

constexpr const char* kHelp =
    "Usage: VarnelFlashLoader [--help | --version]\n"
    "       VarnelFlashLoader --station [--fullscreen] [--no-sound] [--slot [NAME=]PORT]...\n"
    "                         [--boards N] [--report FILE] [--then CMD] -c WORDS...\n"
    "The dialog that flashes a firmware file (.hex, .s19, .bin) into a Varnel device through\n"
    "its USART bootloader: pick the port and the file, then Load (erase, download, verify).\n"
    "Its device maps are looked for in Map/ beside the program, wherever it is started from.\n"
    "varnel-loader runs the same engine from a terminal (varnel-loader --help).\n"
    "--station shows varnel-loader's production station in a window, a tile per slot, with\n"
    "Pause/Resume, a lot field and a sound at the end of each board (--no-sound: off).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window system is touched, so they work without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", varnel::VersionLine("VarnelFlashLoader").c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--station") == 0) {
    return varnel::app::RunStationWindow(argc, argv);
  }
  varnel::CVarnelFlashLoaderApp app(argc, argv);
  return app.InitInstance();
}
