// What the setters of the language's rows write into: the step the running command builds, the
// settings a command leaves for the next one ("-c"'s port settings, the file name that "-d",
// "-u", "-Cmp" and "-o" share, the address and flags of "-d"), and the plan's steps so far.
// Parse drives it from the table; each row's setter sees the word it reads and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/plan.h"

namespace varnel::engine {

class StepBuilder {
 public:
  explicit StepBuilder(Plan& plan) : plan_(plan) {}

  // The command word being read and its index in the vector.
  const WordRow& Command() const { return *command_; }
  // The option row whose setter runs; the index of its last value word.
  const WordRow& Row() const { return *row_; }
  std::size_t ValueIndex() const { return valueIndex_; }

  ConnectionOptions& Options() { return options_; }
  std::optional<std::string>& FileName() { return fileName_; }
  DownloadStep& Download() { return download_; }

  // The one step a command such as "-u" or "-s" builds from all its option words.
  template <typename T>
  void Begin(T action) {
    pending_ = StepAction(std::move(action));
  }
  template <typename T>
  T& Pending() {
    return std::get<T>(pending_);
  }
  void AddPending() { Add(std::move(pending_)); }

  // Appends a step of the running command.
  void Add(StepAction action) { plan_.Steps.push_back(Step{commandIndex_, std::move(action)}); }

  // The restart into the application of the last "-c --reset", run after every other step.
  void SetRestart(std::vector<LineStep> lines) {
    restart_ = std::move(lines);
    restartIndex_ = commandIndex_;
  }

  // A setter's refusal: "Bad parameter [word]." (or another message), the class of a fault on the
  // command line. Returns false, for `return builder.Refuse(...)`.
  bool Refuse(const std::string& word, const std::string& cause = "");
  bool RefuseWith(const std::string& message, const std::string& cause = "");

 private:
  friend class Parser;

  Plan& plan_;
  const WordRow* command_ = nullptr;
  std::size_t commandIndex_ = 0;
  const WordRow* row_ = nullptr;
  std::size_t valueIndex_ = 0;
  std::optional<Failure> refusal_;

  ConnectionOptions options_;
  std::optional<std::string> fileName_;
  DownloadStep download_;
  StepAction pending_;
  std::vector<LineStep> restart_;
  std::size_t restartIndex_ = 0;
};

}  // namespace varnel::engine
