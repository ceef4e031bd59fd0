// varnel-loader --identify against varnel-devsim over a pty: the facts per product line with and
// without read protection, the 0x75 variant, the JSON object read back by python3's json module,
// the wire trace holding only reading commands, and a failure's message.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "processes.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the real loader as a child process against a simulated device and compares exit status,
// stdout, stderr and the simulator's trace with fixed text. Identify carries each test: it starts
// the simulator, passes its pty to the loader, waits for the loader to end, stops the simulator
// and only then reads the trace. Facts and All break the loader's text output into values by name,
// and TracedCommands reduces the trace to the commands that went over the wire. The runs of one
// test share a temporary directory, where a run number keeps their files apart.
constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr const char* kPython = "/usr/bin/python3";

// "Name: value" lines; a name that repeats (Map) keeps every value in order.
std::multimap<std::string, std::string> Facts(const std::string& text) {
  // A multimap keeps equal keys in insertion order, so the Map lines come back in the order the
  // loader printed them and tests can compare that order.
  std::multimap<std::string, std::string> facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first ": " only, so a value may hold further colons, and a line without the
    // separator is dropped. "Flash size: 512 KB (...)" gives the name "Flash size" and the value
    // "512 KB (...)".
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) facts.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return facts;
}

// Gives an empty vector for a name that did not appear. Comparing the result with a one-element
// vector therefore fails both when a fact is missing and when it is printed twice.
std::vector<std::string> All(const std::multimap<std::string, std::string>& facts,
                             const std::string& name) {
  std::vector<std::string> values;
  auto [begin, end] = facts.equal_range(name);
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

// The command codes the device took in, from the "# command XX NAME" notes of its trace.
std::vector<std::string> TracedCommands(const std::string& trace) {
  std::vector<std::string> commands;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 matches only at the start of the line. The prefix is 10 characters
    // long, so "# command 11 READ MEMORY" becomes "11 READ MEMORY".
    if (line.rfind("# command ", 0) == 0) commands.push_back(line.substr(10));
  }
  return commands;
}

class IdentifyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by all tests of the process. Together with the test name and the
    // process ID it keeps directories apart when a test is repeated or several test processes run
    // at once.
    static std::atomic<unsigned> counter{0};
    dir_ = fs::temp_directory_path() /
           ("varnel-identify-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code error;
    // A failed test keeps its directory, so the traces stay there to look at. The error_code
    // overload reports a failed removal without throwing.
    if (!HasFailure()) fs::remove_all(dir_, error);
  }

  // One device with `options`, identified once with `extra` words; its trace in `trace`.
  LoaderRun Identify(const std::vector<std::string>& options,
                     const std::vector<std::string>& extra = {}, std::string* trace = nullptr) {
    // A test may call this many times, so each run gets its own number for its trace and for the
    // name given to the loader process. Without it a later run would reuse the earlier names.
    const std::string tag = std::to_string(runs_++);
    const std::string tracePath = (dir_ / ("sim" + tag + ".trace")).string();
    DevSim sim(kDevSim, options, tracePath);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a LoaderRun.
    EXPECT_FALSE(sim.Slave().empty()) << "varnel-devsim did not start";
    std::vector<std::string> args = {"--identify", "--pn", sim.Slave(), "--br", "115200"};
    args.insert(args.end(), extra.begin(), extra.end());
    LoaderRun run = LoaderProcess(kLoader, args, dir_, "identify" + tag).Finish();
    // Stopping comes after the loader has finished and before the trace is read, so the trace
    // covers the whole run. The simulator's own exit status is checked here too, for every run.
    EXPECT_EQ(sim.Stop(), 0);
    if (trace != nullptr) *trace = Slurp(tracePath);
    return run;
  }

  fs::path dir_;
  unsigned runs_ = 0;
};

TEST_F(IdentifyE2E, HighDensityDeviceIsDescribedFactByFact) {
  std::string trace;
  const LoaderRun run = Identify({"--pid", "414"}, {}, &trace);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  // The whole of stdout is compared, so an added, missing or reordered line fails the test. The
  // exact map comes first, then the smaller maps from large to small.
  EXPECT_EQ(run.Out,
            "Acknowledge variant: 0x79\n"
            "Bootloader version: 2.2\n"
            "Commands: GET, GET VERSION, GET ID, READ MEMORY, GO, WRITE MEMORY, ERASE, WRITE "
            "PROTECT, WRITE UNPROTECT, READOUT PROTECT, READOUT UNPROTECT\n"
            "GET VERSION option bytes: 0x00 0x00\n"
            "Product ID: 0x414 (F1 high-density)\n"
            "Read protection: off (READ MEMORY answered)\n"
            "Flash size: 512 KB (flash-size register at 0x1FFFF7E0)\n"
            "Option bytes: 0xA5 0x5A 0xFF 0x00 0xFF 0x00 0xFF 0x00 0xFF 0x00 0xFF 0x00 0xFF 0x00 "
            "0xFF 0x00 (at 0x1FFFF800)\n"
            "Unique ID: A0A7AEB5BCC3CAD1D8DFE6ED (at 0x1FFFF7E8)\n"
            "Write protection: none\n"
            "Map: STM32_High-density_512K (product and flash size match)\n"
            "Map: STM32_High-density_384K (covers the first 384 KB of the flash)\n"
            "Map: STM32_High-density_256K (covers the first 256 KB of the flash)\n");
  // Only the reading commands went out: the size register, the option bytes, the unique ID.
  EXPECT_EQ(TracedCommands(trace),
            (std::vector<std::string>{"7F activation", "00 GET", "01 GET VERSION", "02 GET ID",
                                      "11 READ MEMORY", "11 READ MEMORY", "11 READ MEMORY"}));
  // The last byte of each address frame is the XOR of the four address bytes: 1F^FF^F7^E0 = F7 for
  // the size register, and 1F^FF^F8^00 = 18 for the option bytes.
  EXPECT_NE(trace.find("H> 1F FF F7 E0 F7"), std::string::npos);
  EXPECT_NE(trace.find("H> 1F FF F8 00 18"), std::string::npos);
}

// With a known flash size, the maps expected are the one that matches and the smaller ones; a 256
// KB device of product 0x414 gets neither the 384 KB nor the 512 KB map. With read protection on
// the size is unknown, so every size of the product line is expected, smallest first. A 64 KB L1
// device is smaller than the 128 KB map, so nothing fits.
TEST_F(IdentifyE2E, EveryLineWithAndWithoutReadProtection) {
  struct Case {
    std::vector<std::string> Sim;
    std::string Product, Protection, Flash, OptionBytesAt;  // optionBytesAt "": not read
    std::vector<std::string> Maps;
  };
  // The common end of the map lines under read protection, closing bracket included; each case
  // puts the map name and "(256 KB" or another size before it.
  const std::string sizeUnknown = ", the flash size is not known)";
  const Case cases[] = {
      {{"--pid", "414", "--flash-size", "256K"},
       "0x414 (F1 high-density)",
       "off (READ MEMORY answered)",
       "256 KB (flash-size register at 0x1FFFF7E0)",
       "0x1FFFF800",
       {"STM32_High-density_256K (product and flash size match)"}},
      {{"--pid", "414", "--rdp"},
       "0x414 (F1 high-density)",
       "on (READ MEMORY refused)",
       "not read (read protection is on)",
       "",
       {"STM32_High-density_256K (256 KB" + sizeUnknown,
        "STM32_High-density_384K (384 KB" + sizeUnknown,
        "STM32_High-density_512K (512 KB" + sizeUnknown}},
      {{"--pid", "410"},
       "0x410 (F1 medium-density)",
       "off (READ MEMORY answered)",
       "128 KB (flash-size register at 0x1FFFF7E0)",
       "0x1FFFF800",
       {"STM32_Medium-density_128K (product and flash size match)"}},
      {{"--pid", "410", "--rdp"},
       "0x410 (F1 medium-density)",
       "on (READ MEMORY refused)",
       "not read (read protection is on)",
       "",
       {"STM32_Medium-density_128K (128 KB" + sizeUnknown}},
      {{"--pid", "413"},
       "0x413 (F405/F407/F415/F417)",
       "off (READ MEMORY answered)",
       "1024 KB (flash-size register at 0x1FFF7A22)",
       "0x1FFFC000",
       {"STM32F4_1024K (product and flash size match)",
        "STM32F4_512K (covers the first 512 KB of the flash)"}},
      {{"--pid", "413", "--flash-size", "512K"},
       "0x413 (F405/F407/F415/F417)",
       "off (READ MEMORY answered)",
       "512 KB (flash-size register at 0x1FFF7A22)",
       "0x1FFFC000",
       {"STM32F4_512K (product and flash size match)"}},
      {{"--pid", "413", "--rdp"},
       "0x413 (F405/F407/F415/F417)",
       "on (READ MEMORY refused)",
       "not read (read protection is on)",
       "",
       {"STM32F4_512K (512 KB" + sizeUnknown, "STM32F4_1024K (1024 KB" + sizeUnknown}},
      {{"--pid", "416"},
       "0x416 (L1 Cat.1)",
       "off (READ MEMORY answered)",
       "128 KB (flash-size register at 0x1FF8004C)",
       "0x1FF80000",
       {"STM32L1_Medium-density_128K (product and flash size match)"}},
      {{"--pid", "416", "--rdp"},
       "0x416 (L1 Cat.1)",
       "on (READ MEMORY refused)",
       "not read (read protection is on)",
       "",
       {"STM32L1_Medium-density_128K (128 KB" + sizeUnknown}},
      {{"--pid", "416", "--flash-size", "64K"},
       "0x416 (L1 Cat.1)",
       "off (READ MEMORY answered)",
       "64 KB (flash-size register at 0x1FF8004C)",
       "0x1FF80000",
       {"none of the shipped maps fits"}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& option : c.Sim) name += option + " ";
    // Names the failing case by its simulator options, such as "--pid 414 --rdp ", since all cases
    // share the same assertions.
    SCOPED_TRACE(name);
    std::string trace;
    const LoaderRun run = Identify(c.Sim, {}, &trace);
    // A fatal failure here ends the whole test, so the cases after it do not run.
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto facts = Facts(run.Out);
    EXPECT_EQ(All(facts, "Acknowledge variant"), std::vector<std::string>{"0x79"});
    EXPECT_EQ(All(facts, "Product ID"), std::vector<std::string>{c.Product});
    EXPECT_EQ(All(facts, "Read protection"), std::vector<std::string>{c.Protection});
    EXPECT_EQ(All(facts, "Flash size"), std::vector<std::string>{c.Flash});
    const std::vector<std::string> optionBytes = All(facts, "Option bytes");
    // Guards the [0] below: with no "Option bytes" line the vector would be empty.
    ASSERT_EQ(optionBytes.size(), 1u);
    if (c.OptionBytesAt.empty()) {
      EXPECT_EQ(optionBytes[0], "not read (read protection is on)");
    } else {
      EXPECT_NE(optionBytes[0].find("(at " + c.OptionBytesAt + ")"), std::string::npos)
          << optionBytes[0];
    }
    // Compares the order as well as the content of the Map lines.
    EXPECT_EQ(All(facts, "Map"), c.Maps);
    // Checks only that each command is one of the reading ones, not how many there are or in which
    // order, so one rule serves devices with and without read protection. The exact sequence is
    // pinned by HighDensityDeviceIsDescribedFactByFact.
    for (const std::string& command : TracedCommands(trace)) {
      EXPECT_TRUE(command == "7F activation" || command == "00 GET" ||
                  command == "01 GET VERSION" || command == "02 GET ID" ||
                  command == "11 READ MEMORY")
          << command;
    }
  }
}

TEST_F(IdentifyE2E, TheShortVariantHasNoGetAndIsStillIdentified) {
  std::string trace;
  const LoaderRun run = Identify({"--pid", "414", "--ack75"}, {}, &trace);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto facts = Facts(run.Out);
  EXPECT_EQ(All(facts, "Acknowledge variant"), std::vector<std::string>{"0x75"});
  EXPECT_EQ(All(facts, "Bootloader version"), std::vector<std::string>{"2.2"});
  const std::vector<std::string> commands = All(facts, "Commands");
  ASSERT_EQ(commands.size(), 1u);
  // With no GET there is no list from the device, so the Commands line must say that its content
  // is assumed.
  EXPECT_NE(commands[0].find("(taken as offered: the 0x75 variant has no GET)"), std::string::npos);
  EXPECT_EQ(All(facts, "Product ID"), std::vector<std::string>{"0x414 (F1 high-density)"});
  EXPECT_EQ(All(facts, "Flash size"),
            std::vector<std::string>{"512 KB (flash-size register at 0x1FFFF7E0)"});
  EXPECT_EQ(All(facts, "Map").front(), "STM32_High-density_512K (product and flash size match)");
  // No complements, no GET; GET VERSION is how the variant learns the version.
  EXPECT_EQ(TracedCommands(trace),
            (std::vector<std::string>{"7F activation", "01 GET VERSION", "02 GET ID",
                                      "11 READ MEMORY", "11 READ MEMORY", "11 READ MEMORY"}));
  // The newline straight after E0 is the point of this check: the address frame ends without the
  // checksum byte F7 that the 0x79 variant sends for the same address.
  EXPECT_NE(trace.find("H> 1F FF F7 E0\n"), std::string::npos);
}

TEST_F(IdentifyE2E, JsonHasTheSameFactsForAStandardParser) {
  const LoaderRun run = Identify({"--pid", "413", "--flash-size", "512K"}, {"--json"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const fs::path json = dir_ / "identity.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it. The script below is written the same way.
  std::ofstream(json) << run.Out;
  // The parser prints each field as key=JSON value, keys sorted, and fails on invalid text.
  const fs::path script = dir_ / "read.py";
  std::ofstream(script) << "import json, sys\n"
                           "with open(sys.argv[1]) as f:\n"
                           "    data = json.load(f)\n"
                           "for key in sorted(data):\n"
                           "    print(key + '=' + json.dumps(data[key], separators=(',', ':')))\n";
  LoaderRun parsed =
      LoaderProcess(kPython, {script.string(), json.string()}, dir_, "python").Finish();
  // This is the validity check: json.load raises on malformed text, and the uncaught exception
  // makes Python exit with a non-zero status.
  ASSERT_EQ(parsed.Status, 0) << parsed.Err;
  // Only the top-level keys are sorted. Inside a map entry the keys keep the order the loader
  // wrote them in: name, size_kb, fit.
  EXPECT_EQ(parsed.Out,
            "ack_variant=\"0x79\"\n"
            "bootloader_version=\"3.1\"\n"
            "commands=[\"GET\",\"GET VERSION\",\"GET ID\",\"READ MEMORY\",\"GO\",\"WRITE "
            "MEMORY\",\"EXTENDED ERASE\",\"WRITE PROTECT\",\"WRITE UNPROTECT\",\"READOUT "
            "PROTECT\",\"READOUT UNPROTECT\"]\n"
            "commands_listed=true\n"
            "flash_size_kb=512\n"
            "flash_size_note=null\n"
            "flash_size_register=\"0x1FFF7A22\"\n"
            "get_version_option_bytes=[\"0x00\",\"0x00\"]\n"
            "map_problems=[]\n"
            "maps=[{\"name\":\"STM32F4_512K\",\"size_kb\":512,\"fit\":\"exact\"}]\n"
            "option_bytes=[\"0xEF\",\"0xAA\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\","
            "\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\",\"0xFF\"]\n"
            "option_bytes_address=\"0x1FFFC000\"\n"
            "option_bytes_note=null\n"
            "product_id=\"0x413\"\n"
            "product_id_note=null\n"
            "product_line=\"F405/F407/F415/F417\"\n"
            "read_protection=\"off\"\n"
            "read_protection_note=\"READ MEMORY answered\"\n"
            "unique_id=\"A0A7AEB5BCC3CAD1D8DFE6ED\"\n"
            "unique_id_note=null\n"
            "write_protection=\"none\"\n"
            "write_protection_note=null\n");
}

// The exit codes differ from those of the "-c" runs in loader_e2e_test.cpp: a silent device and a
// bad parameter both give 1 here, where those runs give 5 and 3.
TEST_F(IdentifyE2E, NoDeviceIsExitOneAnUntrustedAnswerFive) {
  const LoaderRun run = Identify({"--fault", "silence:init:all"}, {"--json"});
  EXPECT_EQ(run.Status, 1);
  // Stdout stays empty even with --json, so a script reading it gets no partial object; the error
  // goes to stderr as plain text.
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err,
            "Error: No response from the target, the boot loader cannot be started.\nPlease verify "
            "the boot mode configuration, reset your device and try again.\n"
            "Cause: activation (0x7F): time-out waiting for the answer to the wake byte (0 of 1 "
            "bytes); no answer to a second 0x7F either\n");

  // An answer without a product ID and without any READ MEMORY: shown, but not trusted.
  const LoaderRun untrusted = Identify({"--fault", "nack:02:1"}, {});
  EXPECT_EQ(untrusted.Status, 5);
  // The facts are still printed in this case, so the exit status and stderr, not an empty stdout,
  // tell the caller that they are not to be relied on.
  EXPECT_NE(untrusted.Out.find("Product ID: not read (GET ID failed)\n"), std::string::npos);
  EXPECT_EQ(untrusted.Err,
            "Error: Nothing the device told could be trusted.\n"
            "Cause: no product ID and no READ MEMORY answered or refused\n");

  // An erase command may not follow --identify. The loader names the first word it rejects, "-e",
  // and the message has no cause line.
  const LoaderRun refused = Identify({}, {"-e", "--all"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Err, "Error: Bad parameter [-e].\n");
}

}  // namespace
}  // namespace varnel::e2e
