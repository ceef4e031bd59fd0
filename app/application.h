// The application object: starts the program, runs the main dialog modally and ends the program
// when the dialog closes. It keeps the loader engine's process-wide state for the program's life.
#pragma once

#include <QApplication>
#include <string>

#include "engine/loader.h"

namespace varnel {

class CVarnelFlashLoaderApp {
 public:
  CVarnelFlashLoaderApp(int& argc, char** argv);

  // Runs the dialog; returns the process's exit code when it has closed.
  int InitInstance();

 private:
  QApplication qt_;
  std::string argv0_;
  LoaderState state_;  // one for the whole process: it survives from one run to the next
};

}  // namespace varnel
