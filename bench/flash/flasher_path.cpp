// One flashing job through the RAM flasher on a port (the simulator's pty): load it through the
// ROM bootloader at 115200 baud, optionally move the line to RATE, erase the flash (mass
// erase), write it page by page, verify it by CRC, leave. Prints the seconds it took.
//   flasher_path PORT IMAGE.bin [RATE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/sim/flasher_host.h"

using namespace varnel;
using namespace varnel::sim::test;

namespace {

speed_t SpeedOf(uint32_t rate) {
  switch (rate) {
    case 921600:
      return B921600;
    case 2000000:
      return B2000000;
    case 1000000:
      return B1000000;
    default:
      return B115200;
  }
}

Bytes Le(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) PutLe32(out, w);
  return out;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "flasher_path: %s\n", what);
  return false;
}

bool Job(FlasherHost& host, const Bytes& image, uint32_t rate) {
  if (!LoadFlasher(host)) return Fail("the flasher did not start");
  if (rate != 115200) {
    const auto a = host.Ask(FlasherCommand::SetRate, Le({rate}));
    if (!a || a->Status != FlasherStatus::Ok) return Fail("rate refused");
    host.SetRate(SpeedOf(rate));
    const auto h = host.Ask(FlasherCommand::Hello, {});
    if (!h || GetLe32(h->Payload, 24) != rate) return Fail("no answer at the new rate");
  }
  // The job of the dialog and of stm32flash -o: a mass erase first.
  const uint32_t pages = static_cast<uint32_t>((image.size() + 2047) / 2048);
  const auto e = host.Ask(FlasherCommand::Erase, Le({kFlasherMassErase, 0}), 20000);
  if (!e || e->Status != FlasherStatus::Ok) return Fail("erase failed");
  for (uint32_t page = 0; page < pages; ++page) {
    Bytes p = Le({0x08000000 + page * 2048});
    const size_t from = page * 2048, to = std::min(image.size(), from + 2048);
    p.insert(p.end(), image.begin() + static_cast<long>(from),
             image.begin() + static_cast<long>(to));
    const auto w = host.Ask(FlasherCommand::Write, p);
    if (!w || w->Status != FlasherStatus::Ok) return Fail("write failed");
  }
  const auto c = host.Ask(FlasherCommand::Checksum,
                          Le({0x08000000, static_cast<uint32_t>(image.size())}), 20000);
  if (!c || GetLe32(c->Payload, 0) != CrcUnit(image.data(), image.size())) {
    return Fail("verify failed");
  }
  const auto l = host.Ask(FlasherCommand::Leave, {});
  return l && l->Status == FlasherStatus::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: flasher_path PORT IMAGE.bin [RATE]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t rate =
      argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 115200;
  FlasherHost host(argv[1]);
  if (!host.Ok() || image.empty() || image.size() % 4 != 0) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = Job(host, image, rate);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  std::printf("%.2f\n", took.count());
  return ok ? 0 : 1;
}
