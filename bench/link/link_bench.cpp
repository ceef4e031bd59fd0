// Writes a raw file into a device on a serial port with WriteBlocks and reads it back with
// VerifyBlocks, reporting the time of each phase and the number of blocks. It never fails a
// build: it reports figures (the exit status only says whether the transfer itself worked).
//
//   varnel-link-bench --port /dev/pts/N --file image.bin [--address 0x08000000] [--block 252]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Returns 1 so that a failed step can end main in one statement; bad arguments and an unreadable
// file exit with 2 instead.
int Fail(const char* step, const varnel::LinkResult& r) {
  std::fprintf(stderr, "%s failed: 0x%02X (%s)\n", step, static_cast<unsigned>(r.Code()),
               r.CauseText().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port, file;
  uint32_t address = 0x08000000;
  int32_t block = 252;
  // Words are taken in pairs, so a last key without a value is dropped, and an unknown key is
  // passed over together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--port")
      port = argv[i + 1];
    else if (key == "--file")
      file = argv[i + 1];
    else if (key == "--address")
      address = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    else if (key == "--block")
      block = std::atoi(argv[i + 1]);
  }
  if (port.empty() || file.empty()) {
    std::fprintf(stderr, "usage: %s --port PATH --file FILE [--address A] [--block N]\n", argv[0]);
    return 2;
  }
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from parsing as a function declaration. A file that cannot be
  // opened yields no bytes, so the check below covers it as well as an empty file.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (data.empty()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 2;
  }

  varnel::Link link;
  link.SerialPort.DevicePath = port;
  link.BlockSize = block;
  if (auto r = link.OpenPort(); !r.Succeeded()) return Fail("open", r);
  (void)link.SetTimeouts(5000);
  if (auto r = link.ActivateDevice(); !r.Succeeded()) return Fail("activate", r);
  varnel::CommandSet set;
  uint8_t version = 0;
  if (auto r = link.GetCommands(&set, &version); !r.Succeeded()) return Fail("get", r);

  // The clock starts only after opening, activation and the command query, so total_s covers just
  // erase, write and verify.
  const auto t0 = Clock::now();
  if (auto r = link.ErasePages(0xFFFF, nullptr); !r.Succeeded()) return Fail("erase", r);
  const auto t1 = Clock::now();
  const uint32_t length = static_cast<uint32_t>(data.size());
  if (auto r = link.WriteBlocks(address, data.data(), length, false); !r.Succeeded()) {
    return Fail("write", r);
  }
  const auto t2 = Clock::now();
  // Takes the same address, bytes and length as the write, so both phases cover the same range.
  if (auto r = link.VerifyBlocks(address, data.data(), length, false); !r.Succeeded()) {
    return Fail("verify", r);
  }
  // Read before the port is closed, which keeps the closing out of the verify time.
  const auto t3 = Clock::now();
  (void)link.ClosePort();

  // Rounds up so that a partial last block counts: 1008 bytes in blocks of 252 give 4, and 1009
  // give 5. The count is computed here, not reported by the link.
  const uint32_t blocks =
      (length + static_cast<uint32_t>(block) - 1) / static_cast<uint32_t>(block);
  std::printf("bytes %u block %d blocks_per_pass %u\n", length, block, blocks);
  std::printf("erase_s %.4f write_s %.4f verify_s %.4f total_s %.4f\n", Seconds(t1 - t0),
              Seconds(t2 - t1), Seconds(t3 - t2), Seconds(t3 - t0));
  // Averages over the computed count: a write of 0.5 s in 4 blocks prints 125000.0.
  std::printf("us_per_block write %.1f verify %.1f\n", 1e6 * Seconds(t2 - t1) / blocks,
              1e6 * Seconds(t3 - t2) / blocks);
  return 0;
}
