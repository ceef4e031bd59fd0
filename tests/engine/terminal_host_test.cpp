// The terminal host of varnel-loader: plain lines when stderr is no terminal, one updating line
// when it is, and the phase summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/varnel_loader_host.h"

namespace varnel::cli {
namespace {

// What the host writes, through a temporary file (binary, so line ends stay as written).
class Capture {
 public:
  Capture() { file_ = std::tmpfile(); }
  ~Capture() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* File() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
      text.append(chunk, got);
    }
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
};

void Download(TerminalHost& host) {
  host.RunStarts();
  host.SetStatusText("Erasing...");
  host.SetStatusText("Erasing...");  // "-e" shows it once per option word
  host.SetStatusText("Loading...");
  host.SetProgressRange(0, 100);
  host.SetProgressPos(0);
  host.ShowProgressBar();
  host.SetPercentText("0%");
  host.ShowPercentText();
  host.PieceDone(2048);
  host.SetPercentText("0%");
  host.PieceDone(2048);
  host.SetPercentText("25%");
  host.SetStatusText("Verifying...");
  host.PieceDone(4096);
  host.SetPercentText("50%");
  host.SetPercentText("100%");
}

TEST(TerminalHost, PlainLinesWhenNotATerminal) {
  Capture out;
  TerminalHost host(out.File(), false, "/opt/varnel/varnel-loader", "varnel-loader");
  Download(host);
  EXPECT_EQ(out.Text(),
            "Connecting...\nErasing...\nLoading...\nLoading... 0%\nLoading... 25%\n"
            "Verifying... 25%\nVerifying... 50%\nVerifying... 100%\n");
  host.PrintSummary(true);
  const std::string text = out.Text();
  for (const char* phase : {"Connecting", "Erasing", "Loading", "Verifying", "Total"}) {
    EXPECT_NE(text.find("  " + std::string(phase) + " "), std::string::npos) << phase;
  }
  EXPECT_NE(text.find("4096 bytes"), std::string::npos);  // the download's two pieces
  EXPECT_NE(text.find("(4096 bytes flashed)"), std::string::npos);
}

// The summary tells what the run did: nothing for a run its check refused, no bytes flashed for
// a run that failed, and the time after a stamp as "Finishing", not as the stamp's.
TEST(TerminalHost, TheSummaryClaimsOnlyWhatTheRunDid) {
  struct Case {
    const char* Name;
    bool Started;
    bool Stamped;
    bool Succeeded;
    std::vector<std::string> Present, Absent;
  } cases[] = {
      {"refused by its check", false, false, false, {}, {"Connecting", "Total", "flashed"}},
      {"failed", true, false, false, {"Loading", "Total"}, {"flashed"}},
      {"succeeded", true, false, true, {"Loading", "(4096 bytes flashed)"}, {}},
      {"stamped, then a pause", true, true, true, {"Stamping", "Finishing"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Capture out;
    TerminalHost host(out.File(), false, "/opt/varnel/varnel-loader", "varnel-loader");
    if (c.Started) Download(host);
    if (c.Stamped) {
      host.SetStatusText("Stamping...");
      host.PieceDone(4);
      host.StepEnded();
      // The closing control-line pauses: long enough to be shown as a phase of their own.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    host.PrintSummary(c.Succeeded);
    const std::string text = out.Text();
    if (!c.Started) {
      EXPECT_EQ(text, "");
    }
    for (const std::string& part : c.Present) EXPECT_NE(text.find(part), std::string::npos) << text;
    for (const std::string& part : c.Absent) EXPECT_EQ(text.find(part), std::string::npos) << text;
  }
}

TEST(TerminalHost, OneUpdatingLineOnATerminal) {
  Capture out;
  TerminalHost host(out.File(), true, "/opt/varnel/varnel-loader", "varnel-loader");
  Download(host);
  host.ShowMessageBox("Unable to load data from this file x ...");
  const std::string text = out.Text();
  EXPECT_EQ(text.rfind("\r\033[KConnecting...", 0), 0u);
  EXPECT_NE(text.find("\r\033[KVerifying... 100%\nUnable to load data from this file x ...\n"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), text.find("\nUnable"));  // no other line ends before the box
}

// A status that names a file (or a map) shows the name's control characters as text on both
// kinds of output; the host's own line control stays the only escape sequence it writes.
TEST(TerminalHost, ControlCharactersOfAStatusAreShownEscaped) {
  const std::string status = "Loading red\x1b[31m.hex\r...";
  const std::string shown = "Loading red\\x1b[31m.hex\\x0d...";
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "terminal" : "plain");
    Capture out;
    TerminalHost host(out.File(), interactive, "/opt/varnel/varnel-loader", "varnel-loader");
    host.RunStarts();
    host.SetStatusText(status);
    host.SetPercentText("7%");
    host.ShowPercentText();
    EXPECT_EQ(out.Text(), interactive
                              ? "\r\033[KConnecting...\r\033[K" + shown + "\r\033[K" + shown + " 7%"
                              : "Connecting...\n" + shown + "\n" + shown + " 7%\n");
  }
}

}  // namespace
}  // namespace varnel::cli
