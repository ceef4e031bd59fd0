// VarnelFlashLoader: the desktop dialog that flashes a firmware file into a Varnel device.
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "common/version.h"

int main(int argc, char** argv) {
  // Answered before the window system is touched, so it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", varnel::VersionLine("VarnelFlashLoader").c_str());
    return 0;
  }
  varnel::CVarnelFlashLoaderApp app(argc, argv);
  return app.InitInstance();
}
