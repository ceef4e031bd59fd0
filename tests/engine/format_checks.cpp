// Compiled on its own by the FormatStrings tests, once per VARNEL_FORMAT_CASE: engine::Format's
// format strings are checked against their arguments when the program is compiled, so the right
// use compiles and each misuse is refused by the compiler with fmt's reason.
#include <cstdint>
#include <string>

#include "engine/format.h"

namespace varnel::engine {

#if VARNEL_FORMAT_CASE == 0
std::string RightUse() {
  return Format("0x{:08X} {} {:.1f} {:0{}X}", uint32_t{0x08000000}, std::string("file.hex"), 60.0,
                5u, 3);
}
#elif VARNEL_FORMAT_CASE == 1
// A number's format for a text.
std::string NumberFormatForAText() {
  return Format("0x{:08X}", std::string("file.hex"));
}
#elif VARNEL_FORMAT_CASE == 2
// A place without an argument.
std::string PlaceWithoutArgument() {
  return Format("{} holds no option bytes at 0x{:08X}.", 1);
}
#endif

}  // namespace varnel::engine
