// The station's job file: a good one read whole, each bad one refused with its line named, and a
// job written by --save-job read back the same.
#include "cli/job_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/sha256.h"
#include "tests/support/temp_dir.h"

namespace varnel::cli {
namespace {

namespace fs = std::filesystem;

class JobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    image_ = (dir_ / "app.hex").string();
    std::ofstream(image_) << ":020000040800F2\n:0400000001020304F2\n:00000001FF\n";
    digest_ = *Sha256OfFile(image_);
  }

  std::string Write(const std::string& text) {
    const std::string path = (dir_ / "line3.ini").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string Words() const { return "words = -c --br 115200 -i X -e --all -d --fn " + image_; }

  test::TempDir temp_{"varnel-job-"};  // one folder a test, also when tests run side by side
  fs::path dir_;
  std::string image_;
  std::string digest_;
};

TEST_F(JobFileTest, AGoodJobIsReadWhole) {
  const std::string text =
      "; line 3\r\n[job]\r\nname = Line 3 rev C\r\n" + Words() + " --v\r\nsha256 = " + digest_ +
      "\r\nreport = runs.jsonl\r\nthen = \"./check banner.sh\"\r\n"
      "then-timeout = 30\r\nsettle = 2\r\npresent = dsr\r\n\r\n[slots]\r\nleft = /dev/ttyUSB0\r\n"
      "right = rfc2217://fixture:4001\r\n";
  JobFile job;
  JobProblem problem;
  const std::string path = Write(text);
  ASSERT_TRUE(ReadJobFile(path, job, problem)) << problem.Message;
  EXPECT_EQ(job.Name, "Line 3 rev C");
  EXPECT_EQ(job.Sha256, Sha256Hex(text));
  EXPECT_EQ(job.Words.back(), "--v");
  EXPECT_EQ(job.Images, (std::vector<std::pair<std::string, std::string>>{{image_, digest_}}));
  EXPECT_EQ(job.Report, "runs.jsonl");
  EXPECT_EQ(job.Then, "./check banner.sh");
  EXPECT_EQ(job.ThenTimeout, "30");
  EXPECT_EQ(job.Settle, "2");
  EXPECT_EQ(job.Present, "dsr");
  EXPECT_EQ(job.Slots, (std::vector<std::pair<std::string, std::string>>{
                           {"left", "/dev/ttyUSB0"}, {"right", "rfc2217://fixture:4001"}}));
  const std::vector<std::string> arguments = JobArguments(job);
  const std::vector<std::string> start = {"--slot",
                                          "left=/dev/ttyUSB0",
                                          "--slot",
                                          "right=rfc2217://fixture:4001",
                                          "--report",
                                          "runs.jsonl",
                                          "--then",
                                          "./check banner.sh",
                                          "--then-timeout",
                                          "30",
                                          "--settle",
                                          "2",
                                          "--present",
                                          "dsr",
                                          "-c"};
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 15), start);
  // Without a name the job is named by its file.
  JobFile unnamed;
  ASSERT_TRUE(
      ReadJobFile(Write("[job]\n" + Words() + "\nsha256 = " + digest_ + "\n"), unnamed, problem))
      << problem.Message;
  EXPECT_EQ(unnamed.Name, "line3.ini");
}

TEST_F(JobFileTest, BadJobsAreRefusedWithTheLineNamed) {
  const std::string sha = "sha256 = " + digest_ + "\n";
  const std::string other(64, 'a');
  const struct {
    const char* Name;
    std::string Text;
    ExitClass Class;
    std::string Problem;  // after "PATH:"
  } cases[] = {
      {"unknown key", "[job]\n" + Words() + "\n" + sha + "speed = 9\n", ExitClass::Usage,
       "4: unknown key speed"},
      {"unknown section", "[job]\n" + Words() + "\n" + sha + "[ports]\n", ExitClass::Usage,
       "4: unknown section [ports] (a job has [job] and [slots])"},
      {"digest of the wrong length", "[job]\n" + Words() + "\nsha256 = abc123\n", ExitClass::Usage,
       "3: a SHA-256 is 64 hexadecimal digits, not 6 characters"},
      {"slot named twice", "[job]\n" + Words() + "\n" + sha + "[slots]\na = /dev/x\na = /dev/y\n",
       ExitClass::Usage, "6: a given twice (first on line 5)"},
      {"slot without port", "[job]\n" + Words() + "\n" + sha + "[slots]\na =\n", ExitClass::Usage,
       "5: slot a has no port"},
      {"missing image", "[job]\nwords = -c -d --fn " + (dir_ / "gone.hex").string() + "\n" + sha,
       ExitClass::FileProblem, "2: the image " + (dir_ / "gone.hex").string() + " cannot be read"},
      {"another image", "[job]\n" + Words() + "\nsha256 = " + other + "\n", ExitClass::FileProblem,
       "3: the image " + image_ + " is not the job's (its SHA-256 is " + digest_ + ")"},
      {"no digest", "[job]\n" + Words() + "\n", ExitClass::Usage,
       "2: no sha256 for the image " + image_},
      {"a digest of no image", "[job]\n" + Words() + "\n" + sha + "sha256 b.hex = " + other + "\n",
       ExitClass::Usage, "4: sha256 of b.hex, which the words do not load"},
      {"no words", "[job]\n" + sha, ExitClass::Usage, " no words = in [job]"},
      {"words without -c", "[job]\nwords = -d --fn " + image_ + "\n" + sha, ExitClass::Usage,
       "2: the words start with -c"},
      {"key twice", "[job]\n" + Words() + "\n" + sha + "report = a\nreport = b\n", ExitClass::Usage,
       "5: report given twice (first on line 4)"},
      {"open quote", "[job]\nwords = -c -d --fn \"app.hex\n" + sha, ExitClass::Usage,
       "2: a quote that is not closed"},
      {"a line outside", "words = -c\n[job]\n", ExitClass::Usage,
       "1: a line outside [job] and [slots]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write(c.Text);
    JobFile job;
    JobProblem problem;
    EXPECT_FALSE(ReadJobFile(path, job, problem));
    EXPECT_EQ(problem.Class, c.Class);
    EXPECT_EQ(problem.Message, path + ":" + c.Problem) << problem.Message;
  }
  JobFile job;
  JobProblem problem;
  EXPECT_FALSE(ReadJobFile((dir_ / "none.ini").string(), job, problem));
  EXPECT_EQ(problem.Class, ExitClass::FileProblem);
}

TEST_F(JobFileTest, AWrittenJobReadsBackTheSame) {
  JobFile job;
  job.Name = "bench";
  job.Words = {"-c", "--br", "115200", "-d", "--fn", image_, "-s", "--counter", "my counter.txt"};
  job.Images = {{image_, digest_}};
  job.Report = "runs.jsonl";
  job.Then = "test -n \"$VARNEL_UID\"";
  job.Settle = "0.5";
  job.Present = "cts";
  job.Slots = {{"1", "/dev/ttyUSB0"}, {"rear", "/dev/ttyUSB1"}};
  const std::string path = Write(JobFileText(job));
  JobFile back;
  JobProblem problem;
  ASSERT_TRUE(ReadJobFile(path, back, problem)) << problem.Message;
  EXPECT_EQ(back.Name, job.Name);
  EXPECT_EQ(back.Words, job.Words);
  EXPECT_EQ(back.Images, job.Images);
  EXPECT_EQ(back.Report, job.Report);
  EXPECT_EQ(back.Then, job.Then);
  EXPECT_EQ(back.Settle, job.Settle);
  EXPECT_EQ(back.Present, job.Present);
  EXPECT_EQ(back.Slots, job.Slots);
}

TEST(JobWords, QuotesKeepSpacesAndImagesAreTheFilesOfDownloads) {
  std::vector<std::string> words;
  ASSERT_TRUE(SplitJobWords("-c  --br 115200 -d --fn \"my app.hex\" -v --fn x", words));
  EXPECT_EQ(words, (std::vector<std::string>{"-c", "--br", "115200", "-d", "--fn", "my app.hex",
                                             "-v", "--fn", "x"}));
  EXPECT_EQ(ImagesOfWords(words), (std::vector<std::string>{"my app.hex"}))
      << "--fn of another command is not an image to check";
  EXPECT_FALSE(SplitJobWords("-c \"open", words));
}

}  // namespace
}  // namespace varnel::cli
