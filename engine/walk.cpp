// RunLoader: the walk over the command vector, the sub-option walk and how a run ends.
#include <utility>

#include "engine/messages.h"
#include "engine/production.h"
#include "engine/run.h"

namespace varnel {
namespace engine {

Outcome Run::Fail(const std::string& message, const std::string& detail) {
  State.LastErrorText = message;
  State.LastErrorDetail = detail;
  return Outcome::Fail;
}

Outcome Run::Fail(const std::string& message, const LinkResult& result) {
  return Fail(message, result.CauseText());
}

OptionVerdict Check(Run& run, const LinkResult& result, const std::string& message) {
  if (result.Succeeded()) return std::nullopt;
  return run.Fail(message, result);
}

// A fault at the last word is named too: a run that fails without saying why helps nobody.
Outcome Run::BadParameter(std::size_t index) {
  return Fail(Format(msg::kBadParameter, Words[index]));
}

namespace {

// Moves to the command's next option word.
enum class OptionStep { Option, End, Fail };
OptionStep NextOption(Run& run) {
  if (run.WordIndex >= run.Last) return OptionStep::End;
  ++run.WordIndex;
  const std::string& word = run.Current();
  if (IsCommandWord(word)) return OptionStep::End;  // runs next at the top level
  if (!IsOptionWord(word)) {
    run.BadParameter(run.WordIndex);
    return OptionStep::Fail;
  }
  if (run.WordIndex > run.ConsumedThrough) run.ConsumedThrough = run.WordIndex;
  return OptionStep::Option;
}

}  // namespace

OptionVerdict WalkOptions(Run& run, const OptionHandler& handle) {
  for (;;) {
    switch (NextOption(run)) {
      case OptionStep::Fail:
        return Outcome::Fail;
      case OptionStep::End:
        return std::nullopt;
      case OptionStep::Option:
        break;
    }
    if (OptionVerdict verdict = handle(run.Current())) return verdict;
  }
}

bool TakeValue(Run& run, std::string& value) {
  if (run.WordIndex >= run.Last) return false;
  run.Take();
  value = run.Current();
  return true;
}

namespace {

Outcome RunCommand(Run& run, const std::string& word) {
  if (word == "-c") return ConnectCommand(run);
  if (word == "-Rts") return ControlLineCommand(run, true);
  if (word == "-Dtr") return ControlLineCommand(run, false);
  if (word == "-i") return IdentifyCommand(run);
  if (word == "-e") return EraseCommand(run);
  if (word == "-u") return UploadCommand(run);
  if (word == "-d") return DownloadCommand(run);
  if (word == "-o") return OptionBytesCommand(run);
  if (word == "-p") return ProtectionCommand(run);
  if (word == "-r") return GoCommand(run);
  if (word == "-s") return StampCommand(run);
  if (word == "-v") {
    ++run.WordIndex;
    return Outcome::Continue;
  }
  return run.BadParameter(run.WordIndex);  // "-?"
}

}  // namespace

Outcome Walk(Run& run) {
  for (;;) {
    if (run.WordIndex > run.Last) return Outcome::EndOfRun;
    const std::string& word = run.Current();
    if (!IsCommandWord(word)) {
      if (run.WordIndex < run.Last) return run.BadParameter(run.WordIndex);
      // The last word ends the run when the command before it took it; a word that nothing
      // took is a mistake on the command line, not a success.
      if (run.ConsumedThrough >= run.Last) return Outcome::EndOfRun;
      return run.Fail(Format(msg::kBadParameter, word));
    }
    if (run.WordIndex == run.Last) {
      // A command word at the end has no option words to read: "-?" is still refused, any
      // other does nothing and ends the run.
      if (word == "-?") return run.BadParameter(run.WordIndex);
      return Outcome::EndOfRun;
    }
    const std::size_t commandIndex = run.WordIndex;
    Outcome outcome = RunCommand(run, word);
    if (!run.Dry) RecordCommand(run, word, commandIndex, outcome);
    if (outcome != Outcome::Continue) return outcome;
  }
}

}  // namespace engine

namespace {

// Closes the port when it is open; a run that ends closes the port it used.
void CloseIfOpen(LoaderState& state) {
  if (state.Link.SerialPort.IsOpen != 0) (void)state.Link.ClosePort();
}

}  // namespace

int RunLoader(LoaderState& state, LoaderHost& host, const std::vector<std::string>& words) {
  if (state.Running) return 1;  // a run started from inside a run's event dispatch
  state.LastErrorText.clear();
  state.LastErrorDetail.clear();
  if (words.size() < 2) return 0;  // nothing but the program name: nothing to do
  state.Running = true;
  // A port that an earlier run left open (a routine that did not verify) may not be the one this
  // run names: it is closed, and this run's "-c" opens its own.
  CloseIfOpen(state);

  // First the same walk without the device: every value, map and file is checked, and the files
  // a download writes are read, before anything is sent.
  engine::Run check(state, host, words);
  check.Dry = true;
  if (const engine::Outcome checked = engine::Walk(check);
      checked != engine::Outcome::Continue && checked != engine::Outcome::EndOfRun) {
    state.Running = false;
    return 1;
  }

  engine::Run run(state, host, words);
  run.Prepared = std::move(check.Prepared);
  engine::Outcome outcome = engine::PrepareRun(run);
  if (outcome == engine::Outcome::Continue) outcome = engine::Walk(run);
  engine::FinishRun(run, outcome);
  state.Running = false;
  switch (outcome) {
    case engine::Outcome::Continue:
    case engine::Outcome::EndOfRun:
      CloseIfOpen(state);
      return 0;
    case engine::Outcome::Fail:
      CloseIfOpen(state);
      return 1;
    case engine::Outcome::FailPortOpen:
      return 1;
    case engine::Outcome::RoutineUnloadable:
      return -1;
  }
  return 1;
}

}  // namespace varnel
