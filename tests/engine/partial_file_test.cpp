// A save's temporary file never outlives the process: a signal that ends it removes the file
// first, and the process still ends with that signal. Each case runs in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "engine/run.h"
#include "image/image.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Runs `child` in a child process and returns its wait status.
template <typename Child>
int InChild(Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    child();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct SignalCase {
  int Signal;
  bool IgnoredBefore;  // the process ignored it before the guard: it goes on, the file stays
};

class PartialFileSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PartialFileSignalTest, TheFileGoesAndTheProcessEndsWithTheSignal) {
  const SignalCase c = GetParam();
  test::TempDir dir;
  const std::string partial = dir.Write("fw.vl-partial-1-0.hex", "half a file");
  const int status = InChild([&] {
    if (c.IgnoredBefore) std::signal(c.Signal, SIG_IGN);
    const platform::PartialFileGuard guard(partial);
    std::raise(c.Signal);
  });
  if (c.IgnoredBefore) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(partial));
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.Signal);
    EXPECT_FALSE(fs::exists(partial));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, PartialFileSignalTest,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGXFSZ, false},
                                           SignalCase{SIGTERM, true}));

TEST(PartialFileTest, AfterTheGuardTheSignalsAreAsBefore) {
  test::TempDir dir;
  const std::string partial = dir.Write("a.hex", "kept");
  const int status = InChild([&] {
    { const platform::PartialFileGuard guard(partial); }
    std::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(partial)) << "a guard that has ended removes nothing";
}

// A save that reaches the file-size limit: the system sends SIGXFSZ part way through the write.
TEST(PartialFileTest, ASaveCutByTheFileSizeLimitLeavesOnlyTheOldFile) {
  test::TempDir dir;
  const std::string target = dir.Write("keep.hex", "original\n");
  const int status = InChild([&] {
    const std::vector<uint8_t> bytes(size_t{512} * 1024, 0x5A);
    CMyImage image;
    image.SetElement(0, true, 0x08000000, static_cast<uint32_t>(bytes.size()), bytes.data());
    const rlimit limit{rlim_t{100} * 1024, rlim_t{100} * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    engine::SaveImageSafely(image, target);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"keep.hex"});
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "original\n");
}

}  // namespace
}  // namespace varnel
