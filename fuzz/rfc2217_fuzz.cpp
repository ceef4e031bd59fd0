// libFuzzer target for the telnet / com-port (RFC 2217) client codec: any bytes from a server
// must decode the same however they are split, with whole and bounded replies, and the client's
// own encodings must decode back.
#include "fuzz/fuzz_verdict.h"
#include "fuzz/rfc2217_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return varnel::fuzz::Verdict("telnet codec", varnel::fuzz::CheckTelnetDecoder(data, size));
}
