// The golden table: vectors run by the real varnel-loader against varnel-devsim, each summed up
// as what a user and the device saw: the exit status, the "Error:", "Cause:" and "Warning:" lines,
// the command codes the device took in their order, and the digest of every byte the host sent.
// tests/e2e/golden/vectors.txt holds the table as the loader produced it; any change to the
// option language, the engine's messages or the bytes on the wire shows up here as a difference.
//
// To write the table anew (after a change that is meant to alter it):
//   VARNEL_GOLDEN_WRITE=tests/e2e/golden/vectors.txt build/default/bin/golden_e2e_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/load_command.h"
#include "engine/sha256.h"
#include "image/image.h"
#include "processes.h"
#include "tests/support/temp_dir.h"

namespace varnel::e2e {
namespace {

namespace fs = std::filesystem;

// These paths are macros fixed when the test is compiled, so a run doesn't look for the programs
// or the table through the environment.
constexpr const char* kLoader = VARNEL_LOADER_PATH;
constexpr const char* kDevSim = VARNEL_DEVSIM_PATH;
constexpr const char* kGolden = VARNEL_GOLDEN_TABLE;

// Name becomes the "== " line that heads the vector's block in the table, so renaming a vector
// changes the table too.
struct Vector {
  const char* Name;
  std::vector<std::string> Sim;    // varnel-devsim's options
  std::vector<std::string> Words;  // "{P}" is the simulator's pty
};

// The dialog's words after word 0, as the dialog builds them.
std::vector<std::string> Dialog(const std::string& file) {
  // The port stays "{P}" because the vectors are built before any simulator runs; RunVector puts
  // the real pty in. Word 0 is dropped since LoaderProcess gets the program's path separately.
  const std::vector<std::string> words = BuildLoadCommand("{P}", file);
  return {words.begin() + 1, words.end()};
}

// Puts the connection words and the target map in front of `rest`: Open({"-r"}) gives -c --pn {P}
// --br 115200 -i STM32_High-density_512K -r. With an empty `echo` the --ec option is left out
// altogether.
std::vector<std::string> Open(std::vector<std::string> rest, const std::string& echo = "") {
  std::vector<std::string> words = {"-c", "--pn", "{P}", "--br", "115200"};
  if (!echo.empty()) {
    words.emplace_back("--ec");
    words.push_back(echo);
  }
  words.emplace_back("-i");
  words.emplace_back("STM32_High-density_512K");
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

// The order here is the order of the table, which is compared line by line, so adding, moving or
// removing an entry means writing the table anew. The list is built once, on the first call.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> kVectors = {
      {"dialog", {}, Dialog("app.hex")},
      {"dialog-ack75", {"--ack75"}, Dialog("app.hex")},
      {"dialog-read-protected", {"--rdp"}, Dialog("app.hex")},
      {"dialog-write-protected", {"--wrp", "FFFFFFFE"}, Dialog("app.hex")},
      {"dialog-erase-nack", {"--fault", "nack:43:1"}, Dialog("app.hex")},
      {"dialog-write-silent", {"--fault", "silence:31:3"}, Dialog("app.hex")},
      {"dialog-verify-nack", {"--fault", "nack:11:2"}, Dialog("app.hex")},
      {"dialog-no-activation", {"--fault", "silence:init:all"}, Dialog("app.hex")},
      {"dialog-get-id-nack", {"--fault", "nack:02:1"}, Dialog("app.hex")},
      {"echo", {"--echo"}, Open({"-e", "--sec", "2", "0", "1", "-d", "--fn", "app.hex"}, "ECHO")},
      {"listen", {"--listen"}, Open({"-u", "--fn", "up.hex"}, "LISTEN")},
      {"extended-erase-bin-go",
       {"--extended-erase"},
       Open({"-e", "--sec", "3", "0", "1", "2", "-d", "--fn", "app.bin", "--a", "08000000", "--v",
             "-r", "--a", "08000000"})},
      {"upload", {}, Open({"-u", "--fn", "up.s19"})},
      {"upload-nack", {"--fault", "nack:11:5"}, Open({"-u", "--fn", "up.hex"})},
      {"options-get", {}, Open({"-o", "--get", "--fn", "opt.hex"})},
      {"options-set-vals", {}, Open({"-o", "--set", "--vals", "--Data0", "5A", "--WRP1", "0x7F"})},
      {"options-set-nack",
       {"--fault", "nack:31:1"},
       Open({"-o", "--set", "--vals", "--User", "FF"})},
      {"protect-write", {}, Open({"-p", "--ewp", "2", "0", "1", "-p", "--dwp"})},
      {"protect-read", {}, Open({"-p", "--erp", "-p", "--drp"})},
      {"protect-nack", {"--fault", "nack:63:1"}, Open({"-p", "--ewp", "1", "4"})},
      {"go", {}, Open({"-r", "--a", "08000000"})},
      {"go-nack", {"--fault", "nack:21:1"}, Open({"-r"})},
      {"stamp-value",
       {},
       Open({"-e", "--all", "-d", "--fn", "app.hex", "-s", "--a", "0807F800", "--val", "77",
             "--fmt", "u32be"})},
      {"stamp-counter-report",
       {},
       {"--report", "runs.jsonl", "-c", "--pn", "{P}", "-i", "STM32_High-density_512K", "-e",
        "--sec", "1", "255", "-s", "--a", "0807F800", "--counter", "counter.txt"}},
      {"stamp-outside-erase",
       {},
       Open({"-e", "--sec", "1", "3", "-s", "--a", "0807F800", "--val", "1"})},
      {"stamp-under-later-download",
       {},
       Open({"-e", "--all", "-s", "--a", "08000000", "--val", "0", "-d", "--fn", "app.hex"})},
      {"stamp-under-later-erase",
       {},
       Open({"-e", "--all", "-s", "--a", "0807F800", "--val", "77", "-e", "--sec", "1", "255"})},
      {"missing-file-named-like-a-message",
       {},
       Open({"-d", "--fn", "Please disable the write protection then try again.hex"})},
      {"bad-word-first", {}, {"-x", "-c", "--pn", "{P}"}},
      {"help-word", {}, {"-?"}},
      {"bad-option", {}, {"-c", "--pn", "{P}", "--xx", "-i", "STM32_High-density_512K"}},
      {"bad-word-last", {}, Open({"-e", "--all", "bogus"})},
      {"rts-bad-option", {}, {"-c", "--pn", "{P}", "-Rts", "--pn"}},
      {"value-last", {}, {"-c", "--pn", "{P}", "--to"}},
      {"verify-word-skipped",
       {},
       {"-v", "-c", "--lcs", "7", "--pn", "{P}", "-i", "STM32_High-density_512K"}},
      {"sector-count-past-end", {}, Open({"-e", "--sec", "5", "0", "1"})},
      {"bad-baud", {}, {"-c", "--pn", "{P}", "--br", "12x"}},
      {"missing-file", {}, Open({"-e", "--all", "-d", "--fn", "missing.hex"})},
      {"broken-file", {}, Open({"-d", "--fn", "broken.hex"})},
      {"missing-map", {}, {"-c", "--pn", "{P}", "-i", "NoSuchTarget", "-e", "--all"}},
      {"map-name-is-command", {}, {"-c", "--pn", "{P}", "-i", "-e"}},
      {"no-map-before-download", {}, {"-c", "--pn", "{P}", "-d", "--fn", "app.hex"}},
      {"port-missing",
       {},
       {"-c", "--pn", "/dev/varnel-no-such-port", "-i", "STM32_High-density_512K"}},
      {"options-file-not-options", {}, Open({"-o", "--set", "--fn", "app.hex"})},
      {"upload-then-download",
       {},
       Open({"-u", "--fn", "copy.bin", "-d", "--fn", "copy.bin", "--a", "08000000", "--v"})},
      {"download-read-protected", {"--rdp"}, Open({"-d", "--fn", "app.hex"})},
      {"upload-read-protected", {"--rdp"}, Open({"-u", "--fn", "up.hex"})},
      {"options-get-read-protected", {"--rdp"}, Open({"-o", "--get", "--fn", "opt.hex"})},
      {"download-verify-write-protected",
       {"--wrp", "7FFFFFFE"},
       Open({"-d", "--fn", "app.hex", "--v"})},
      {"upload-range", {}, Open({"-u", "--fn", "part.hex", "--a", "08000100", "--len", "0x300"})},
      {"upload-range-outside",
       {},
       Open({"-u", "--fn", "part.hex", "--a", "0807FF00", "--len", "512"})},
      {"compare-equal",
       {},
       Open({"-e", "--all", "-d", "--fn", "app.hex", "-Cmp", "--fn", "app.hex"})},
      {"compare-differs", {}, Open({"-Cmp", "--fn", "app.hex"})},
      {"compare-read-protected", {"--rdp"}, Open({"-Cmp", "--fn", "app.hex"})},
  };
  return kVectors;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, so the loop would never end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "ba" into "baa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// What the device saw: the command codes it took (a code taken several times in a row as
// "31*13"), and the digest of the host's bytes.
std::string WireSummary(const std::string& trace) {
  // Codes 00, 31, 31, 31, 21 in the trace come out as "commands: 00 31*3 21".
  std::istringstream lines(trace);
  std::string line;
  std::string commands;
  std::string code;
  int repeats = 0;
  // Writes out the run of equal codes that has just ended. Before the first command `repeats` is
  // 0, so nothing is added for the empty starting code.
  const auto flush = [&] {
    if (repeats > 0) commands += " " + code + (repeats > 1 ? "*" + std::to_string(repeats) : "");
  };
  std::string hostBytes;
  while (std::getline(lines, line)) {
    const std::size_t note = line.find("# command ");
    // "# command " is 10 characters long, so the two after it are the code. Lines of other kinds
    // between two commands leave `code` and `repeats` alone, so equal codes still count as one run
    // across them.
    if (note != std::string::npos) {
      const std::string next = line.substr(note + 10, 2);
      if (next == code) {
        ++repeats;
      } else {
        flush();
        code = next;
        repeats = 1;
      }
      continue;
    }
    // A line with neither mark adds nothing to the summary.
    const std::size_t host = line.find("H> ");
    if (host == std::string::npos) continue;
    std::istringstream hex(line.substr(host + 3));
    std::string pair;
    // Bytes are read as two-digit words up to the first word of another length or one starting
    // with '#', which keeps a note at the end of the line out of the digest. Bytes of all lines
    // are joined, so where the trace breaks its lines makes no difference.
    while (hex >> pair) {
      if (pair.size() != 2 || pair[0] == '#') break;
      hostBytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
  }
  // The last run has no following command to write it out.
  flush();
  // The digest is cut to its first 16 characters to keep the line short; the byte count beside it
  // shows at once whether a difference is one of length.
  return "commands:" + commands + "\nhost: " + std::to_string(hostBytes.size()) + " bytes " +
         Sha256Hex(hostBytes).substr(0, 16) + "\n";
}

// Returns void because the ASSERT_ macros need it; RunVector returns a string and could not hold
// these checks itself.
void WriteFixtures(const test::TempDir& dir) {
  std::unique_ptr<CMyImage> image;
  ASSERT_EQ(CreateEmptyImage(image), ImageOk);
  // The larger block, 0x900 bytes, runs 0x100 bytes past the first 2 KB flash page. The smaller
  // covers 0x08003FE0 to 0x0800401F and so crosses the page boundary at 0x08004000.
  std::vector<uint8_t> a(0x900);
  std::vector<uint8_t> b(0x40);
  // i * 7 alone repeats every 256 bytes; adding i >> 8 makes each 256-byte stretch differ (byte 0
  // is 0, byte 256 is 1), so a block sent twice or out of place changes the data.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xFF - i);
  ASSERT_EQ(SetImageElement(image.get(), 0, true, 0x08000000, 0x900, a.data()), ImageOk);
  ASSERT_EQ(SetImageElement(image.get(), 1, true, 0x08003FE0, 0x40, b.data()), ImageOk);
  ASSERT_EQ(SaveImageFile(image.get(), dir.File("app.hex").c_str()), ImageOk);
  // A plain binary holds no addresses, so it carries only the first block, and the vectors that
  // download it pass --a.
  dir.Write("app.bin", std::string(a.begin(), a.end()));
  // The bytes of an Intel HEX record must add up to 0 modulo 256. The first two records come to
  // 0x100, but the third, 01+00+02+00+33+CB, comes to 0x101. The end-of-file record is absent as
  // well.
  dir.Write("broken.hex", ":0100000011EE\n:0100010022DC\n:0100020033CB\n");
  dir.Write("counter.txt", "1000\n");
}

// One vector's line in the table.
std::string RunVector(const Vector& vector) {
  // Each vector gets a new folder and a new simulator, so no file, counter or flash content
  // carries over from the one before.
  test::TempDir dir("varnel-golden-");
  WriteFixtures(dir);
  std::vector<std::string> sim = vector.Sim;
  DevSim device(kDevSim, sim, dir.File("wire.trace"));
  std::vector<std::string> words = vector.Words;
  // The pty's name is known only once the simulator is running, so the words are completed here,
  // on a copy that leaves the shared vector as it was.
  for (std::string& word : words) Replace(word, "{P}", device.Slave());
  LoaderProcess process(kLoader, words, dir.Path(), "loader");
  const LoaderRun run = process.Finish();
  // Stopped before the trace is read below, so that the summary covers the whole session.
  device.Stop();

  std::string out =
      "== " + std::string(vector.Name) + "\nexit " + std::to_string(run.Status) + "\n";
  std::istringstream lines(run.Err);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 matches only at the start of a line. Other lines of run.Err stay out
    // of the table and may change freely.
    if (line.rfind("Error:", 0) == 0 || line.rfind("Cause:", 0) == 0 ||
        line.rfind("Warning:", 0) == 0) {
      out += line + "\n";
    }
  }
  out += WireSummary(Slurp(dir.File("wire.trace")));
  // The folder and the pty differ from run to run, so both go back to fixed marks; otherwise no
  // two tables would match.
  Replace(out, dir.Path().string() + "/", "{DIR}/");
  Replace(out, device.Slave(), "{P}");
  return out;
}

TEST(GoldenTable, EveryVectorEndsAsRecorded) {
  std::string table;
  // The whole table is made first, since both writing and comparing need it.
  for (const Vector& vector : Vectors()) table += RunVector(vector);
  if (const char* path = std::getenv("VARNEL_GOLDEN_WRITE")) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // GTEST_SKIP leaves the test. A writing run is thus reported as skipped, not as passed.
    std::ofstream(path, std::ios::binary) << table;
    GTEST_SKIP() << "table written to " << path;
  }
  const std::string golden = Slurp(kGolden);
  ASSERT_FALSE(golden.empty()) << kGolden << " is missing";
  // Compared vector by vector, so a difference names its vector.
  std::istringstream want(golden);
  std::istringstream got(table);
  std::string wantLine;
  std::string gotLine;
  std::string name;
  while (std::getline(want, wantLine)) {
    if (wantLine.rfind("== ", 0) == 0) name = wantLine;
    // A table that is too short ends the test, while differing lines are all reported. One extra
    // or lost line shifts everything after it, so the first difference is the one to look at.
    ASSERT_TRUE(std::getline(got, gotLine)) << "the table ends before " << name;
    EXPECT_EQ(gotLine, wantLine) << "in " << name;
  }
  // The loop ends with the recorded lines, so anything left in the new table is caught only here.
  EXPECT_FALSE(std::getline(got, gotLine)) << "more vectors than recorded: " << gotLine;
}

}  // namespace
}  // namespace varnel::e2e
