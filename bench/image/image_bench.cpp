// Image file benchmark: makes a large image, writes it as Intel HEX, S-records and BIN into a
// folder, and times each reader and writer in process. Reports figures; never fails a build.
//
//   image_bench [--dir DIR] [--hex-mb N] [--runs N]
//
// The files it leaves in DIR (big.hex, big.s19, big.bin) are the inputs of run.sh, which times
// whole conversions against srec_cat.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "image_bench: an operation failed\n");
      std::exit(1);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

double Megabytes(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  double hexMb = 32;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir") {
      dir = argv[i + 1];
    } else if (arg == "--hex-mb") {
      hexMb = std::atof(argv[i + 1]);
    } else if (arg == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: image_bench [--dir DIR] [--hex-mb N] [--runs N]\n");
      return 2;
    }
  }
  if (runs < 1) runs = 1;
  std::filesystem::create_directories(dir);
  const std::string hex = dir + "/big.hex", s19 = dir + "/big.s19", bin = dir + "/big.bin";

  // A HEX line of 32 data bytes is 77 characters, and each block of 256 lines adds two address
  // lines of 17: about 2.41 characters of text per byte.
  const auto decoded = static_cast<uint32_t>(hexMb * 1024 * 1024 / (77.0 / 32 + 34.0 / 8192));
  std::vector<uint8_t> bytes(decoded);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  varnel::CMyImage source;
  source.SetElement(0, true, 0, decoded, bytes.data());
  bytes.clear();
  bytes.shrink_to_fit();

  struct Row {
    const char* What;
    std::string File;
    double Seconds;
  };
  std::vector<Row> rows;
  rows.push_back(
      {"write HEX", hex, BestSeconds(runs, [&] { return source.WriteHexFile(hex.c_str()) == 1; })});
  rows.push_back(
      {"write S19", s19, BestSeconds(runs, [&] { return source.WriteS19File(s19.c_str()) == 1; })});
  rows.push_back(
      {"write BIN", bin, BestSeconds(runs, [&] { return source.SaveToFile(bin.c_str()) == 1; })});
  // What "varnel-image convert X.hex Y.bin" writes: the span from the lowest address, gaps 0xFF.
  const std::string span = dir + "/span.bin";
  rows.push_back({"BIN span", span, BestSeconds(runs, [&] {
                    return varnel::WriteBinSpan(source, span.c_str(), 0, decoded);
                  })});
  rows.push_back({"read HEX", hex, BestSeconds(runs, [&] {
                    varnel::CMyImage image;
                    return image.ReadHexFile(hex.c_str()) == 1 && image.ElementCount() == 1;
                  })});
  rows.push_back({"read S19", s19, BestSeconds(runs, [&] {
                    varnel::CMyImage image;
                    return image.ReadS19File(s19.c_str()) == 1 && image.ElementCount() == 1;
                  })});
  rows.push_back({"read BIN", bin, BestSeconds(runs, [&] {
                    varnel::CMyImage image;
                    return image.ReadBinFile(bin.c_str()) == 1;
                  })});

  std::printf("image: %u bytes (%.1f MB) at 0x00000000; best of %d runs\n", decoded,
              Megabytes(decoded), runs);
  std::printf("%-10s %10s %9s %10s\n", "operation", "file MB", "seconds", "MB/s file");
  for (const Row& r : rows) {
    const uint64_t size = std::filesystem::file_size(r.File);
    std::printf("%-10s %10.1f %9.3f %10.0f\n", r.What, Megabytes(size), r.Seconds,
                Megabytes(size) / r.Seconds);
  }
  return 0;
}
