// Random faults at random answers of the device, over every command that changes the device or
// writes a file: a run that ends in success must have left the device (or the file) as asked.
// Seeded, so a failure can be replayed; the seed and the counts are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace varnel::test {
namespace {

class FaultInjectionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(8));
  }
  std::vector<uint8_t> DeviceOptions() const {
    const auto& options = device_->DeviceMemory().Options();
    return std::vector<uint8_t>(options.begin(), options.begin() + 16);
  }
};

struct Job {
  const char* Name;
  std::vector<std::string> Words;  // after Connect()
  std::vector<uint8_t> Codes;      // what the run sends besides the activation, GET and GET ID
  std::function<bool()> Done;      // the device (or file) is as asked
  std::function<void(sim::DeviceConfig&)> Start = [](sim::DeviceConfig&) {};
};

TEST_F(FaultInjectionTest, NoRunSucceedsWithoutTheDeviceInTheAskedState) {
  const std::string image = dir_.File("app.hex");
  const std::vector<uint8_t> data = Pattern(0x1800, 9);
  WriteImage(image, {{0x08000000, data}});
  const std::string upload = dir_.File("up.bin");
  const std::vector<Job> jobs = {
      {"download",
       {"-e", "--all", "-d", "--fn", image, "--v"},
       {0x43, 0x31, 0x11},
       [&] { return Flash(0x08000000, data.size()) == data; }},
      {"upload",
       {"-u", "--fn", upload},
       {0x11},
       [&] {
         std::ifstream in(upload, std::ios::binary);
         const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
         return file == Flash(0x08000000, 8 * 0x800);
       }},
      {"option bytes",
       {"-o", "--set", "--vals", "--Data0", "5A"},
       {0x11, 0x31},
       [&] { return DeviceOptions()[4] == 0x5A; }},
      {"write protect",
       {"-p", "--ewp", "1", "3"},
       {0x63},
       [&] { return device_->DeviceMemory().WrpBitProtected(3); }},
      {"write unprotect",
       {"-p", "--dwp"},
       {0x73},
       [&] { return !device_->DeviceMemory().WrpBitProtected(0); },
       [](sim::DeviceConfig& c) { c.Wrp = 0xFFFFFFFE; }},
      {"readout protect",
       {"-p", "--erp"},
       {0x82},
       [&] { return device_->DeviceMemory().ReadoutProtected(); }},
      {"readout unprotect",
       {"-p", "--drp"},
       {0x92},
       [&] { return !device_->DeviceMemory().ReadoutProtected(); },
       [](sim::DeviceConfig& c) { c.Rdp = true; }},
      {"go",
       {"-r", "--a", "08000000"},
       {0x21},
       [&] { return device_->CurrentState() == sim::Device::State::Application; }},
  };
  const uint8_t common[] = {0x7F, 0x00, 0x02};  // activation, GET, GET ID: every run
  const sim::FaultKind kinds[] = {sim::FaultKind::Nack, sim::FaultKind::Silence,
                                  sim::FaultKind::Garbage};
  const unsigned seed = 20261215;
  std::mt19937 random(seed);
  int runs = 0, succeeded = 0, failed = 0;
  for (const Job& job : jobs) {
    for (int round = 0; round < 60; ++round) {
      sim::DeviceConfig config;
      job.Start(config);
      sim::Fault fault;
      fault.Kind = kinds[random() % 3];
      // Mostly the job's own commands; now and then the ones every run sends.
      const bool own = random() % 4 != 0;
      fault.Code = own ? job.Codes[random() % job.Codes.size()] : common[random() % 3];
      fault.Occurrence = static_cast<uint32_t>(1 + random() % 3);
      fault.Answer = static_cast<uint32_t>(1 + random() % 3);
      // Garbage that happens to be the acknowledge is an acknowledge: no line can tell.
      auto garbage = static_cast<uint8_t>(random());
      if (garbage == 0x79) garbage = 0xAB;
      fault.Garbage = {garbage};
      config.Faults.push_back(fault);
      MakeDevice(config);
      std::remove(upload.c_str());
      const int result = Run(Join(Connect(), job.Words));
      ++runs;
      if (result == 0) {
        ++succeeded;
        EXPECT_TRUE(job.Done()) << job.Name << ": success reported, but the device is not as asked"
                                << " (fault kind " << static_cast<int>(fault.Kind) << " at code 0x"
                                << std::hex << int{fault.Code} << std::dec << ", occurrence "
                                << fault.Occurrence << ", answer " << fault.Answer << ")";
      } else {
        ++failed;
        EXPECT_FALSE(state_.LastErrorText().empty()) << job.Name << ": a failure without a message";
      }
    }
  }
  std::printf("fault injection (seed %u): %d runs, %d succeeded as asked, %d failed with a cause\n",
              seed, runs, succeeded, failed);
}

}  // namespace
}  // namespace varnel::test
