// The loader engine: RunLoader walks a command vector ("-c", "-Rts", "-Dtr", "-i", "-e", "-u",
// "-d", "-o", "-p", "-r" with their option words) against the device, reporting to its host.
//
// The host's three windows (status text, percentage text, progress bar) and the engine's own
// message box are one interface, LoaderHost, implemented by the Qt dialog, the terminal front end
// and a recorder in the tests. The process-wide state lives in LoaderState, which the front end
// keeps for the life of the process so that it survives from one run to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/exit_classes.h"
#include "engine/failure.h"
#include "engine/run_record.h"
#include "link/protocol.h"
#include "maps/device_map.h"

namespace varnel {

class LoaderHost {
 public:
  virtual ~LoaderHost() = default;
  virtual void SetStatusText(const std::string& text) = 0;   // set and repaint at once
  virtual void SetPercentText(const std::string& text) = 0;  // set and repaint at once
  virtual void ShowPercentText() = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressPos(int position) = 0;  // and repaint at once
  virtual void ShowProgressBar() = 0;
  virtual void PumpOneEvent() = 0;  // let at most one waiting event through
  virtual void ShowMessageBox(const std::string& text) = 0;  // the engine's own box, OK only
  // The program's own file (for "-e") and the process's argv[0] (for "-d"): where the routine
  // folder is looked for.
  virtual std::string ExecutablePath() = 0;
  virtual std::string Argv0() = 0;
  // The engine's pauses (100 ms after each control-line change, after activation, ...). A host
  // may keep its window alive meanwhile; tests record the pause instead of waiting.
  virtual void Pause(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  // Called after each piece of a download or verification with the bytes it moved, so a host can
  // tell the throughput. Nothing is shown by default.
  virtual void PieceDone(uint32_t bytes) { (void)bytes; }
  // A warning that does not end the run: a file that may be cut short, bytes of an image that
  // lie outside the device's flash. Nothing is shown by default.
  virtual void ShowWarning(const std::string& text) { (void)text; }
  // The plan has passed its check, the serial number is taken, and the run begins: nothing was
  // sent before. A run refused by its check or its counter never calls it.
  virtual void RunStarts() {}
  // The step whose status text is shown has ended; what follows until the next status text
  // (control lines, pauses) is not part of it.
  virtual void StepEnded() {}
};

// Everything that outlives one run.
struct LoaderState {
  varnel::Link Link;  // SerialPort, AckVariant, AckByte, CurrentBootloaderInfo, BlockSize,
                      // OptionBytesAddress
  MapState Maps;      // MapFilePath, CurrentDeviceMap
  // The last run's failure, set once by the failing step: its message, the cause under it when
  // known, and its class (Failure::None() after a success).
  Failure LastError = Failure::None();
  // The message the host shows after a failed run (empty after a success).
  const std::string& LastErrorText() const { return LastError.Message; }
  bool Running = false;  // RunLoader refuses (result 1, nothing touched) a call made during a run
  // What the last run did, for a production line's record (engine/run_record.h).
  RunRecord Record;
  // When not empty, the SHA-256 (lowercase hexadecimal) every file of a "-d" must have: a file
  // with another is refused by the check before anything is sent.
  std::string ExpectedImageSha256;
};

// 0 success, 1 failure (state.LastError), -1 a routine file could not be loaded.
// words[0] is the program name; the vector may have any length (the dialog passes 30 words).
int RunLoader(LoaderState& state, LoaderHost& host, const std::vector<std::string>& words);

bool IsCommandWord(const std::string& word);
bool IsOptionWord(const std::string& word);
int ParseParity(const std::string& word);
int ParseEchoMode(const std::string& word);
bool ParseOnOff(const std::string& word);
bool FileExists(const std::string& path);

// A host that shows nothing and waits for nothing: for checks and identification, and for tests.
class NullHost : public LoaderHost {
 public:
  explicit NullHost(std::string self = "") : self_(std::move(self)) {}
  void SetStatusText(const std::string&) override {}
  void SetPercentText(const std::string&) override {}
  void ShowPercentText() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void ShowProgressBar() override {}
  void PumpOneEvent() override {}
  void ShowMessageBox(const std::string&) override {}
  std::string ExecutablePath() override { return self_; }
  std::string Argv0() override { return self_; }

 private:
  std::string self_;
};

// The check RunLoader makes before it touches the device, on its own: the vector parsed into a
// plan and the plan checked whole, with nothing sent. Every value is checked, every map named
// exists and can be used, every file a download or an option-byte write reads exists and reads as
// an image, a download holds data inside the map, a serial number's place is one the run prepares
// and leaves alone. A front end may call it to report a mistake before it shows anything. On
// failure `failure` holds what the run would say ("File does not exist %s.", "Canot open file
// %s.", "Bad parameter [%s].", ...), the cause when there is one (a reader's own line: "FILE :
// line 3: Bad hexadecimal checksum!") and the class.
bool CheckRunFiles(const std::vector<std::string>& words, Failure& failure);

}  // namespace varnel
