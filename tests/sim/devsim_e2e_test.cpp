// varnel-devsim as a program: its pty, files, trace and faults, and the peer tool against it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "devsim_process.h"

namespace varnel::sim::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file and looks for the text anywhere in it, across line ends too. A file that
// cannot be opened reads as empty, so a non-empty text is then simply not found.
bool FileHas(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

// The seed fixes the sequence of mt19937, so a test gets the same image on every run; only the low
// eight bits of each draw are kept.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(gen());
  return b;
}

TEST(DevsimProgram, LoadsLinksSurvivesReopenAndDumpsOnSigterm) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // 1000 bytes leave most of the 512 KB flash unloaded, so the dump also shows that the remainder
  // stays erased.
  const Bytes image = RandomBytes(1000, 1);
  WriteAll(dir / "in.bin", image);
  // The constructor returns once the program has printed its first line, so the link has to exist
  // by then for the checks below.
  DevsimProcess sim({"--load", dir / "in.bin", "--link", dir / "port", "--dump", dir / "out.bin",
                     "--dump-options", dir / "ob.bin", "--trace", dir / "trace.txt"});
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(sim.Slave().rfind("/dev/pts/", 0), 0u) << sim.Slave();
  ASSERT_EQ(std::filesystem::read_symlink(dir / "port").string(), sim.Slave());
  {
    PtyHost host(dir / "port");
    ASSERT_TRUE(host.Ok());
    // 0x7F activates the bootloader; 0x79 is its acknowledge.
    ASSERT_TRUE(host.Send({0x7F}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
    // A command goes out as its code and the complement of that code: 0x11 ^ 0xEE = 0xFF.
    ASSERT_TRUE(host.Send({0x11, 0xEE}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
    // The address is sent high byte first, then the XOR of its four bytes: 08 ^ 00 ^ 00 ^ 00 = 08.
    ASSERT_TRUE(host.Send({0x08, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
    // The length is sent as count less one plus its complement, so 0x0F asks for 16 bytes. With
    // the acknowledge in front the answer has 17.
    ASSERT_TRUE(host.Send({0x0F, 0xF0}));
    const Bytes got = host.Receive(17);
    // This must stop the test on a short answer, because begin() + 1 below needs at least one
    // byte.
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(Bytes(got.begin() + 1, got.end()), Bytes(image.begin(), image.begin() + 16));
    // Program two bytes so the dump shows the session.
    ASSERT_TRUE(host.Send({0x31, 0xCE}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
    // 0x08001000 is offset 4096, past the 1000-byte image and thus still erased; the checksum is
    // 08 ^ 10 = 18.
    ASSERT_TRUE(host.Send({0x08, 0x00, 0x10, 0x00, 0x18}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
    // Count less one is 01, so two data bytes 00 00 follow, and the checksum over all three is 01.
    ASSERT_TRUE(host.Send({0x01, 0x00, 0x00, 0x01}));
    EXPECT_EQ(host.Receive(1), Bytes{0x79});
  }
  {
    // The host closed the port and opens it again: the device is where it was (still active).
    PtyHost host(sim.Slave());
    ASSERT_TRUE(host.Ok());
    // No 0x7F is sent first: only a device that kept its state across the reopen takes 01 FE as a
    // command.
    ASSERT_TRUE(host.Send({0x01, 0xFE}));
    EXPECT_EQ(host.Receive(5), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79}));
  }
  // Stop sends SIGTERM and waits for the exit, so the dumps are complete before they are read
  // below.
  EXPECT_EQ(sim.Stop(), 0);
  Bytes expected(512 * 1024, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  expected[0x1000] = 0x00;
  expected[0x1001] = 0x00;
  EXPECT_EQ(ReadAll(dir / "out.bin"), expected);
  // In this layout each value is followed by its complement: A5 5A, then FF 00 seven times.
  EXPECT_EQ(ReadAll(dir / "ob.bin"), (Bytes{0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                            0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}));
  // symlink_status looks at the link itself. Following it would report a leftover link as absent
  // once its pty is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "port")));
  EXPECT_TRUE(FileHas(dir / "trace.txt", "H> 7F"));
  EXPECT_TRUE(FileHas(dir / "trace.txt", "D> 79 22 00 00 79"));
}

TEST(DevsimProgram, DisconnectClosesThePtyAndDumps) {
  TempDir dir;
  DevsimProcess sim({"--fault", "disconnect:3", "--dump", dir / "out.bin"});
  PtyHost host(sim.Slave());
  ASSERT_TRUE(host.Ok());
  ASSERT_TRUE(host.Send({0x7F}));
  EXPECT_EQ(host.Receive(1), Bytes{0x79});
  // With these two bytes the host has sent three in all, 7F, 00 and FF, which matches
  // disconnect:3.
  ASSERT_TRUE(host.Send({0x00, 0xFF}));
  EXPECT_EQ(host.Receive(15), Bytes{});
  // Receive also returns nothing after a quiet timeout; HungUp is set only when read fails or
  // reports the end, so it tells the two apart.
  EXPECT_TRUE(host.HungUp());
  // No signal is sent here: the program has to end by itself after the disconnect, otherwise this
  // wait blocks.
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(ReadAll(dir / "out.bin").size(), 512u * 1024);
}

TEST(DevsimProgram, StartsWithTheChosenProtectionInEachOptionLayout) {
  struct Case {
    std::vector<std::string> Options;
    Bytes Expected;
  };
  // FFFFFFFE clears bit 0, which shows at offset 8: FE with complement 01 in the first layout, FE
  // alone in the second. The third stores 16-bit halves, low byte first, followed by their
  // complements, so --wrp 1 becomes 01 00 FE FF. The pid is read as hex with or without 0x.
  const Case cases[] = {
      {{"--rdp", "--wrp", "FFFFFFFE"},
       {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFE, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
        0x00}},
      {{"--pid", "413", "--rdp", "--wrp", "FFFFFFFE"},
       {0xEF, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF}},
      {{"--pid", "0x416", "--wrp", "1"},
       {0xAA, 0x00, 0x55, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFF,
        0xFF}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> options = c.Options;
    options.insert(options.end(), {"--dump-options", dir / "ob.bin", "--dump", dir / "flash.bin"});
    DevsimProcess sim(options);
    // An empty path means the program ended or closed its output before printing one.
    ASSERT_FALSE(sim.Slave().empty());
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(ReadAll(dir / "ob.bin"), c.Expected) << c.Options[0];
  }
  TempDir dir;
  // Flash of product 0x416 erases to 0x00 rather than 0xFF, and its own size is 128 KB.
  DevsimProcess l1({"--pid", "416", "--dump", dir / "flash.bin"});
  EXPECT_EQ(l1.Stop(), 0);
  EXPECT_EQ(ReadAll(dir / "flash.bin"), Bytes(128 * 1024, 0x00));
}

TEST(DevsimProgram, AfterGoOnlyAResetBringsTheBootloaderBack) {
  DevsimProcess sim({});
  PtyHost host(sim.Slave());
  ASSERT_TRUE(host.Ok());
  ASSERT_TRUE(host.Send({0x7F}));
  EXPECT_EQ(host.Receive(1), Bytes{0x79});
  // 0x21 is the Go command; once its address is acknowledged, the bootloader no longer answers.
  ASSERT_TRUE(host.Send({0x21, 0xDE}));
  EXPECT_EQ(host.Receive(1), Bytes{0x79});
  ASSERT_TRUE(host.Send({0x08, 0x00, 0x00, 0x00, 0x08}));
  EXPECT_EQ(host.Receive(1), Bytes{0x79});
  // The application ignores the bootloader's activation.
  ASSERT_TRUE(host.Send({0x7F}));
  // Silence is the expected result, so the wait is cut to 300 ms from the default of 5 seconds.
  EXPECT_EQ(host.Receive(1, 300), Bytes{});
  sim.Signal(SIGUSR1);
  // The reset is taken when the program next waits; the first activation after it is answered.
  Bytes answer;
  // A 0x7F sent before the reset is taken goes unanswered, hence the retries: 50 waits of 100 ms,
  // about 5 seconds at most. The loop stops at the first answer.
  for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
    ASSERT_TRUE(host.Send({0x7F}));
    answer = host.Receive(1, 100);
  }
  EXPECT_EQ(answer, Bytes{0x79});
  EXPECT_EQ(sim.Stop(), 0);
}

// The chatter goes out on its own right after a reset, before anything is asked; the bootloader
// then answers as usual.
TEST(DevsimProgram, ChatterFollowsEveryResetUnasked) {
  // The doubled backslashes pass the escapes as typed text, and the program turns them into CR and
  // LF.
  DevsimProcess sim({"--chatter", "Boot v1.2\\r\\n"});
  PtyHost host(sim.Slave());
  ASSERT_TRUE(host.Ok());
  EXPECT_EQ(host.Receive(1, 200), Bytes{});  // nothing before the first reset
  const std::string banner = "Boot v1.2\r\n";
  for (int reset = 0; reset < 2; ++reset) {
    sim.Signal(SIGUSR1);
    // Reading the full 11-byte banner before the next round keeps the resets apart; two pending
    // SIGUSR1 signals could merge into one.
    EXPECT_EQ(host.Receive(banner.size()), Bytes(banner.begin(), banner.end())) << reset;
  }
  ASSERT_TRUE(host.Send({0x7F}));
  EXPECT_EQ(host.Receive(1), Bytes{0x79});
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(DevsimProgram, HelpAndBadOptions) {
  TempDir dir;
  EXPECT_EQ(RunTool({VARNEL_DEVSIM, "--help"}, dir / "help.txt"), 0);
  EXPECT_TRUE(FileHas(dir / "help.txt", "--fault disconnect:N"));
  // Status 2 marks a refused command line. RunTool logs stdout and stderr together, so the message
  // is found on either.
  EXPECT_EQ(RunTool({VARNEL_DEVSIM, "--pid", "0x999"}, dir / "bad.txt"), 2);
  EXPECT_TRUE(FileHas(dir / "bad.txt", "unknown product id"));
  EXPECT_EQ(RunTool({VARNEL_DEVSIM, "--load", dir / "missing.bin"}, dir / "load.txt"), 2);
}

// Only a regular file that fits the flash is loaded; anything else ends the program at once with
// exit status 2 and a message naming the file (no hang on a pipe, no endless read of a device).
TEST(DevsimProgram, LoadRefusesWhatIsNotAFittingRegularFile) {
  TempDir dir;
  const std::string fifo = dir / "pipe.bin";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir / "large.bin";
  // One byte more than the flash holds. The temporary stream is closed at the end of the
  // statement, so the file is complete before the program sees it.
  std::ofstream(large, std::ios::binary) << std::string(512 * 1024 + 1, '\x55');
  struct Case {
    std::string File;
    std::string Message;
  };
  const Case cases[] = {
      {dir / "missing.bin", "missing.bin is not a regular file"},
      {dir / ".", "/. is not a regular file"},  // a folder
      {fifo, "pipe.bin is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {large, "large.bin is larger than the flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // RunTool truncates its log, so a message from an earlier case cannot satisfy the check below.
    EXPECT_EQ(RunTool({VARNEL_DEVSIM, "--load", c.File}, dir / "load.txt"), 2);
    EXPECT_TRUE(FileHas(dir / "load.txt", c.Message));
  }
}

// RunTool's child exits with 127 when execvp fails, so any other status means the tool could be
// started.
bool HavePeer() {
  return RunTool({"stm32flash", "-h"}, "/dev/null") != 127;
}

TEST(DevsimPeer, Stm32flashIdentifiesWritesVerifiesReadsErasesAndStarts) {
  if (!HavePeer()) GTEST_SKIP() << "stm32flash is not installed";
  TempDir dir;
  DevsimProcess sim({"--dump", dir / "out.bin"});
  const std::string pty = sim.Slave();
  const std::vector<std::string> base = {"stm32flash", "-m", "8n1", "-b", "115200"};
  // Puts the port last on the command line and returns the tool's exit status. Every run talks to
  // the same simulator, so flash contents carry over from one step to the next.
  auto run = [&](std::vector<std::string> args, const std::string& log) {
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(pty);
    return RunTool(argv, dir / log);
  };

  ASSERT_EQ(run({}, "id.txt"), 0);
  EXPECT_TRUE(FileHas(dir / "id.txt", "0x0414"));
  EXPECT_TRUE(FileHas(dir / "id.txt", "Version      : 0x22"));

  const Bytes image = RandomBytes(100 * 1024, 7);
  WriteAll(dir / "img.bin", image);
  ASSERT_EQ(run({"-w", dir / "img.bin", "-v"}, "write.txt"), 0);

  // 102400 is the 100 KB of the image, so the file read back can be compared whole.
  ASSERT_EQ(run({"-r", dir / "back.bin", "-S", "0x08000000:102400"}, "read.txt"), 0);
  EXPECT_EQ(ReadAll(dir / "back.bin"), image);

  ASSERT_EQ(run({"-o"}, "erase.txt"), 0);
  // Only the first 4 KB are read back here; the dump at the end covers the entire flash.
  ASSERT_EQ(run({"-r", dir / "erased.bin", "-S", "0x08000000:4096"}, "read2.txt"), 0);
  EXPECT_EQ(ReadAll(dir / "erased.bin"), Bytes(4096, 0xFF));

  ASSERT_EQ(run({"-g", "0x08000000"}, "go.txt"), 0);
  EXPECT_TRUE(FileHas(dir / "go.txt", "Starting execution at address 0x08000000... done."));

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_EQ(ReadAll(dir / "out.bin"), Bytes(512 * 1024, 0xFF));
}

TEST(DevsimPeer, Stm32flashVerificationFindsACorruptByte) {
  if (!HavePeer()) GTEST_SKIP() << "stm32flash is not installed";
  TempDir dir;
  // The address is offset 0x123 = 291, inside the 1024-byte image, so verification has to meet the
  // altered byte.
  DevsimProcess sim({"--corrupt-byte", "0x08000123", "--dump", dir / "out.bin"});
  WriteAll(dir / "img.bin", RandomBytes(1024, 3));
  // -n 0 turns off the tool's retries, so the first mismatch is final.
  EXPECT_NE(RunTool({"stm32flash", "-m", "8n1", "-b", "115200", "-n", "0", "-w", dir / "img.bin",
                     "-v", sim.Slave()},
                    dir / "write.txt"),
            0);
  EXPECT_TRUE(FileHas(dir / "write.txt", "Failed to verify"));
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace varnel::sim::test
