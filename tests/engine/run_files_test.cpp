// The files of a run checked before it starts, and the files the engine saves ("-u", "-o --get"):
// symlinks, modes, hard links, a closed folder, and outputs refused before the device is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "engine/run.h"
#include "engine_fixture.h"

namespace varnel::test {
namespace {

// Checks how a run treats the files named in its words, both those it reads and those it writes.
// The first tests call CheckRunFiles on the words alone, with no device in use, and compare the
// message and detail it leaves in a FileCheckFailure. SaveTest then uploads the simulated flash
// into links, files with special modes and unsuitable places, and reads the result back as an
// image. ClosedFolder supplies a folder that takes no new entries for as long as the object lives.
class RunFilesTest : public EngineTest {};

TEST_F(RunFilesTest, EveryFileARunReadsIsCheckedFirst) {
  const std::string good = dir_.File("good.hex");
  WriteImage(good, {{0x08000000, Pattern(16, 1)}});
  const std::string broken = dir_.File("broken.hex");
  WriteText(broken, ":0100000011EE\n:0100010022DC\n:0100020033CB\n");
  const std::string text = dir_.File("notes.txt");
  WriteText(text, "not an image\n");
  const std::string fifo = dir_.File("pipe.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.File("folder.hex");
  std::filesystem::create_directories(folder);
  const std::string missing = dir_.File("missing.hex");
  const std::string later = dir_.File("later.hex");  // written by the run itself
  WriteMap("T", MapText(8));
  WriteMap("Huge", "[Product]\nPacketSize=FF\n[P]\nAddress=08000000\nSize=FFFFFFFF\n");
  std::filesystem::create_directories(dir_.File("Map/Folder.STmap"));
  const std::string ram = dir_.File("ram.hex");
  WriteImage(ram, {{0x20000000, Pattern(16, 1)}});
  const std::string raw = dir_.File("app.bin");
  WriteImage(raw, {{0, Pattern(16, 1)}});

  struct Case {
    std::vector<std::string> Words;  // after word 0
    bool Ok;
    std::string Message;
    std::string Detail;
  };
  // The same walk as the run's, without the device: "-d" needs the map of an "-i" before it.
  const auto withMap = [](std::vector<std::string> words) {
    words.insert(words.begin(), {"-i", "T"});
    return words;
  };
  const Case cases[] = {
      {withMap({"-e", "--all", "-d", "--fn", good, "--v"}), true, "", ""},
      {withMap({"-e", "--all", "-d", "--fn", missing, "--v"}), false,
       "File does not exist " + missing + ".", ""},
      {withMap({"-d", "--v", "--fn", broken}), false, "Canot open file " + broken + ".",
       "FILE : line 3: Bad hexadecimal checksum!"},
      {withMap({"-d", "--fn", text}), false, "Canot open file " + text + ".",
       "FILE : not a .hex, .s19 or .bin file!"},
      {withMap({"-d", "--fn", fifo}), false, "Canot open file " + fifo + ".",
       "FILE : not a regular file!"},
      {withMap({"-d", "--fn", folder}), false, "Canot open file " + folder + ".",
       "FILE : not a regular file!"},
      {withMap({"-d", "--fn", "/dev/zero"}), false, "Canot open file /dev/zero.",
       "FILE : not a regular file!"},
      {withMap({"-d", "--fn", missing, "--fn", good}), true, "", ""},  // the last name counts
      {withMap({"-d", "--v"}), false, "File does not exist .", ""},
      {{"-o", "--set", "--fn", missing, "-v"}, false, "File does not exist " + missing + ".", ""},
      {withMap({"-o", "--set", "--vals", "--RDP", "AA", "-d", "--fn", broken}), false,
       "Canot open file " + broken + ".", "FILE : line 3: Bad hexadecimal checksum!"},
      {withMap({"-u", "--fn", later, "-d", "--v"}), true, "", ""},  // "-u" writes what "-d" reads
      {{"-o", "--get", "--fn", later, "-o", "--set", "--fn", later}, true, "", ""},
      {{"-i", "-d", "-v"}, false, "This version is not intended to support the <-d> target.", ""},
      {{"-c", "--xx", "-d", "--fn", missing}, false, "Bad parameter [--xx].", ""},
      {{"-c", "--db", "9", "-v"}, false, "Bad parameter [9].", ""},
      {{"-c", "--sb", "3", "-v"}, false, "Bad parameter [3].", ""},
      // A download must hold something for the run's map.
      {withMap({"-e", "--all", "-d", "--fn", ram, "--v"}), false,
       ram + " holds no data inside the device's flash.", ""},
      {withMap({"-d", "--fn", raw}), false, raw + " holds no data inside the device's flash.", ""},
      {withMap({"-d", "--a", "08000000", "--fn", raw}), true, "", ""},
      {withMap({"-d", "--a", "FFFFFFF8", "--fn", raw}), false,
       raw + " holds no data inside the device's flash.",
       "placed at 0xFFFFFFF8 it would reach past 0xFFFFFFFF"},
      {withMap({"-d", "--fn", good}), true, "", ""},
      {{"-i", "Unknown", "-d", "--fn", ram},
       false,
       "This version is not intended to support the <Unknown> target.",
       ""},
      {{"-d", "--fn", good},
       false,
       "No device map is loaded; identify the target with -i first.",
       ""},
      // A map that cannot be used stops the run before the port is opened, with its reason.
      {{"-i", "Huge", "-e", "--all", "-d", "--fn", good},
       false,
       "The map " + dir_.File("Map/Huge.STmap") +
           " is refused, line 3: page P (0xFFFFFFFF bytes at 0x08000000) reaches past "
           "0xFFFFFFFF.",
       ""},
      {{"-i", "Folder", "-d", "--fn", good},
       false,
       "Cannot read map " + dir_.File("Map/Folder.STmap") + " : Is a directory",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Words));
    std::vector<std::string> words = c.Words;
    words.insert(words.begin(), dir_.File("load"));
    Failure failure;
    EXPECT_EQ(CheckRunFiles(words, failure), c.Ok);
    EXPECT_EQ(failure.Message, c.Message);
    EXPECT_EQ(failure.Cause, c.Detail);
  }
}

TEST_F(RunFilesTest, WithoutAMapFolderTheCheckSaysSo) {
  const std::string good = dir_.File("good.hex");
  WriteImage(good, {{0x08000000, Pattern(16, 1)}});
  Failure failure;
  EXPECT_FALSE(CheckRunFiles({dir_.File("load"), "-i", "T", "-d", "--fn", good}, failure));
  EXPECT_EQ(failure.Message, "There is no map folder " + dir_.File("Map") + ".");
}

// A folder in which no new file can be made while its files stay writable: read-only for a user,
// immutable for root (whom permissions do not stop).
class ClosedFolder {
 public:
  // Sets closed_ only if the change took effect; a file system without these flags, or a missing
  // privilege, leaves it false, and the caller can then skip its test.
  explicit ClosedFolder(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      // Without write permission on the folder no entry can be added or removed, while writing to
      // an existing file depends on that file's own mode.
      closed_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags are read first and written back with one bit added, so that the others the
      // folder has are kept.
      flags |= FS_IMMUTABLE_FL;
      closed_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  // Reopens the folder at the end of the test body, before the fixture is destroyed. Entries of a
  // closed folder cannot be deleted, not even by root while the immutable flag is set, so leaving
  // it closed would get in the way of removing the test folder.
  ~ClosedFolder() {
    // A folder that the constructor could not close is left as it is.
    if (!closed_) return;
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0755);
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool Closed() const { return closed_; }

 private:
  std::filesystem::path path_;
  bool closed_ = false;
};

class SaveTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteMap("T", MapText(2));
    // A known first byte lets HoldsUpload tell this device's data from other content.
    device_->DeviceMemory().Flash()[0] = 0x42;
  }
  // Uploads the map's two pages into `file`.
  int Upload(const std::string& file) { return Run(Join(Connect(), {"-u", "--fn", file})); }
  // Reads the file back through the image loader: the two 0x800-byte pages must come out as one
  // element of 0x1000 bytes. The order of the conditions matters, since the image may be used only
  // after ImageOk. The "old" text the tests start from cannot pass.
  static bool HoldsUpload(const std::string& file) {
    std::unique_ptr<CMyImage> image;
    return OpenImageFile(file.c_str(), image) == ImageOk && image->ElementCount() == 1 &&
           image->ElementView(0).Size == 0x1000 && image->ElementView(0).Data[0] == 0x42;
  }
};

TEST_F(SaveTest, ASavedFileKeepsItsLinksAndMode) {
  // A symlink stays a link; the file it points to gets the data.
  const std::string target = dir_.File("real.hex");
  WriteText(target, "old\n");
  const std::string link = dir_.File("link.hex");
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(Upload(link), 0) << state_.LastErrorText();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(HoldsUpload(target));

  // The mode of an existing file is kept.
  const std::string secret = dir_.File("secret.hex");
  WriteText(secret, "old\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(Upload(secret), 0) << state_.LastErrorText();
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(HoldsUpload(secret));

  // Every hard link sees the new data.
  const std::string first = dir_.File("first.hex");
  const std::string second = dir_.File("second.hex");
  WriteText(first, "old\n");
  std::filesystem::create_hard_link(first, second);
  ASSERT_EQ(Upload(first), 0) << state_.LastErrorText();
  EXPECT_TRUE(HoldsUpload(second));
  EXPECT_EQ(std::filesystem::hard_link_count(first), 2u);
}

TEST_F(SaveTest, AClosedFolderWithAWritableFileIsWrittenInPlace) {
  const std::filesystem::path folder = dir_.Path() / "closed";
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "backup.hex").string();
  WriteText(file, "old\n");
  ClosedFolder closed(folder);
  if (!closed.Closed()) GTEST_SKIP() << "cannot close a folder here";
  ASSERT_EQ(Upload(file), 0) << state_.LastErrorText();
  EXPECT_TRUE(HoldsUpload(file));
  // A new file cannot be made there: refused before the flash is read.
  EXPECT_EQ(Upload((folder / "new.hex").string()), 1);
  EXPECT_EQ(state_.LastErrorText(), "Cannot write to file " + (folder / "new.hex").string() + ".");
}

TEST_F(SaveTest, AnOutputThatCannotBeSavedIsRefusedBeforeTheDeviceIsRead) {
  ASSERT_EQ(Run(Connect()), 0);
  const std::string folder = dir_.File("folder.hex");
  std::filesystem::create_directories(folder);
  for (const std::string& file :
       {dir_.File("backup.txt"), dir_.File("no/such/dir/u.hex"), folder, dir_.File("noext")}) {
    for (const std::string command : {"-u", "-o"}) {
      SCOPED_TRACE(command + " " + file);
      MakeDevice(sim::DeviceConfig{});
      std::vector<std::string> words = Connect();
      if (command == "-u") {
        words = Join(words, {"-u", "--fn", file});
      } else {
        words = Join(words, {"-o", "--get", "--fn", file});
      }
      EXPECT_EQ(Run(words), 1);
      EXPECT_EQ(state_.LastErrorText(), "Cannot write to file " + file + ".");
      EXPECT_EQ(device_->ReceivedBytes(), 0u);  // refused by the check before the run
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace varnel::test
