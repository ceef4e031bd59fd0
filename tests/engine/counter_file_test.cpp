// The counter file's rewrite on POSIX: a temporary beside it, flushed and renamed, so that a
// failed write (a file-size limit here, a full disk alike) leaves the old text whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/platform.h"
#include "engine_fixture.h"

namespace varnel::test {
namespace {

// The counter's rewrite under a file-size limit (a full disk fails alike): the write of the
// temporary fails, the run is told why, and the counter keeps its old text whole.
TEST(SerialNumbers, AFailedRewriteLeavesTheOldCounter) {
  TempDir dir;
  const std::string counter = dir.Write("counter.txt", "1000\n");
  std::string longer = "1001\n";
  for (int n = 1; n < 200; ++n) longer += std::to_string(n) + "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::string error;
    const bool done = platform::UpdateLockedFile(
        counter,
        [&](std::string& text) {
          text = longer;
          return true;
        },
        1000, error);
    // 0: refused with a reason, as it must be.
    ::_exit(!done && error.find("counter.txt") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(counter), "1000\n");
  // No temporary is left beside it: the counter and its lock file only.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"counter.txt", "counter.txt.lock"}));

  // Without the limit the same rewrite goes through.
  std::string error;
  ASSERT_TRUE(platform::UpdateLockedFile(
      counter,
      [&](std::string& text) {
        text = longer;
        return true;
      },
      1000, error))
      << error;
  EXPECT_EQ(ReadText(counter), longer);
}

}  // namespace
}  // namespace varnel::test
