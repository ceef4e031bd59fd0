// varnel-devsim: a simulated Varnel device on a pseudo-terminal.
#include <iostream>
#include <string>
#include <vector>

#include "common/version.h"
#include "sim/options.h"
#include "sim/pty_runner.h"

// Parses the command line, then answers --version or --help, or hands over to RunOnPty, whose
// result becomes the exit code. A refused option ends the run with 2 first, even when --help is
// also given.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  varnel::sim::ProgramOptions options;
  std::string error;
  if (!varnel::sim::ParseOptions(args, options, error)) {
    std::cerr << "varnel-devsim: " << error << "\nTry varnel-devsim --help.\n";
    return 2;
  }
  if (options.Version) {
    std::cout << varnel::VersionLine("varnel-devsim") << '\n';
    return 0;
  }
  if (options.Help) {
    std::cout << varnel::sim::HelpText();
    return 0;
  }
  return varnel::sim::RunOnPty(options);
}
