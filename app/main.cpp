// VarnelFlashLoader: the desktop dialog that flashes a firmware file into a Varnel device.
#include "app/application.h"

int main(int argc, char** argv) {
  varnel::CVarnelFlashLoaderApp app(argc, argv);
  return app.InitInstance();
}
