// The help text of varnel-loader.
#pragma once

#include <string>

namespace varnel::cli {

// The usage, the modes and the option reference of the language's table.
std::string LoaderHelpText();

}  // namespace varnel::cli
