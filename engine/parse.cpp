// Parse: the walk over the command vector, once, into the steps of a plan, driven by the table of
// engine/language.cpp.
//
// The words run from left to right. A command word is followed by its option words, each with
// the value words its row's kind names; a word that is neither stops the run with "Bad
// parameter". The last word is special: an option there has no value, a command there does
// nothing (or is refused when it needs its option words), and a word that no command took there
// is a fault. What a command leaves for the next one (the port settings of "-c", the file name
// shared by "-d", "-u" and "-o", the address and flags of "-d") is carried along by the builder,
// and each step gets the values in force when it runs.
#include <utility>

#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/run.h"
#include "engine/step_builder.h"

namespace varnel::engine {

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& words)
      : words_(words), last_(words.size() - 1), builder_(plan_) {
    plan_.Words = words;
  }

  Plan Run() {
    if (words_.size() < 2) return std::move(plan_);
    while (TopLevelStep()) {
    }
    if (!plan_.Fault) {
      builder_.commandIndex_ = builder_.restartIndex_;
      for (const LineStep& line : builder_.restart_) builder_.Add(line);
      plan_.RestartSteps = builder_.restart_.size();
    }
    return std::move(plan_);
  }

 private:
  enum class Next { Option, End, Fault };

  const std::string& Word(std::size_t index) const { return words_[index]; }
  const std::string& Current() const { return words_[index_]; }

  void Take() {
    ++index_;
    if (index_ > consumed_) consumed_ = index_;
  }

  bool BadParameter(const std::string& word, const std::string& cause = "") {
    plan_.Fault = Failure{Format(msg::kBadParameter, word), cause, ExitClass::Usage};
    return false;
  }

  // A setter's answer: false is the builder's refusal, else "Bad parameter [word].". Under a
  // strict command the first fault waits until all its words are read.
  bool Apply(bool accepted, const std::string& word) {
    if (accepted) return true;
    Failure fault =
        builder_.refusal_.value_or(Failure{Format(msg::kBadParameter, word), "", ExitClass::Usage});
    builder_.refusal_.reset();
    if (strict_) {
      if (!deferred_) deferred_ = std::move(fault);
      return true;
    }
    plan_.Fault = std::move(fault);
    return false;
  }

  // Moves to the running command's next option word.
  Next NextOption() {
    if (index_ >= last_) return Next::End;
    ++index_;
    const std::string& word = Current();
    if (IsCommandWord(word)) return Next::End;  // runs next at the top level
    if (!IsOptionWord(word)) {
      BadParameter(word);
      return Next::Fault;
    }
    if (index_ > consumed_) consumed_ = index_;
    return Next::Option;
  }

  // One step of the top level; false when the walk is over (the plan complete, or a fault).
  bool TopLevelStep() {
    if (index_ > last_) return false;
    const std::string& word = Current();
    const WordRow* command = CommandRow(word);
    if (command == nullptr) {
      if (index_ < last_) return BadParameter(word);
      // The last word ends the run when the command before it took it; a word that nothing took
      // is a mistake on the command line, not a success.
      if (consumed_ >= last_) return false;
      return BadParameter(word);
    }
    builder_.command_ = command;
    builder_.commandIndex_ = index_;
    if (index_ == last_) return LastCommand(*command);
    if (!CommandValue(*command)) return false;
    if (!HasOptions(*command)) {
      ++index_;
      return true;
    }
    return Options(*command);
  }

  // A command word at the end has no option words to read: one that needs them is refused, any
  // other does what it does alone (nothing, or "-?"'s refusal) and ends the run.
  bool LastCommand(const WordRow& command) {
    if (command.Rules->NeedsOptions) {
      return BadParameter(Current(), std::string(command.Word) + " needs " + Usage(command));
    }
    if (const auto* alone = std::get_if<SetNothing>(&command.Set)) {
      (void)Apply((*alone)(builder_), Current());
    }
    return false;
  }

  // The command word's own value ("-i NAME": the next word, whatever it is) or its own setter.
  bool CommandValue(const WordRow& command) {
    if (const auto* alone = std::get_if<SetNothing>(&command.Set)) {
      return Apply((*alone)(builder_), Current());
    }
    if (const auto* one = std::get_if<SetOne>(&command.Set)) {
      Take();
      builder_.valueIndex_ = index_;
      return Apply((*one)(builder_, Current()), Current());
    }
    return true;
  }

  static bool HasOptions(const WordRow& command) {
    for (const WordRow& row : LanguageTable()) {
      if (row.Command == command.Word) return true;
    }
    return false;
  }

  // What a command needs after it, for the cause of its refusal: "--fn FILE, --a ADDR, ...".
  static std::string Usage(const WordRow& command) {
    if (!command.Value.empty()) return std::string(command.Value);
    std::string usage;
    for (const WordRow& row : LanguageTable()) {
      if (row.Command != command.Word) continue;
      if (!usage.empty()) usage += ", ";
      usage += row.Word;
      if (!row.Value.empty()) {
        usage += ' ';
        usage += row.Value;
      }
    }
    return usage;
  }

  bool Options(const WordRow& command) {
    const CommandRules& rules = *command.Rules;
    strict_ = rules.Strict;
    deferred_.reset();
    if (rules.Begin != nullptr) rules.Begin(builder_);
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const WordRow* row = OwnRow(command.Word, Current());
      builder_.row_ = row;
      if (!(row == nullptr ? ForeignWord(rules) : OwnWord(rules, *row))) return false;
      if (row != nullptr && row->EndsCommand) {
        ++index_;
        break;
      }
    }
    strict_ = false;
    if (deferred_) {
      plan_.Fault = std::move(deferred_);
      return false;
    }
    if (rules.End != nullptr) rules.End(builder_);
    return true;
  }

  // A word of another command, or one every command accepts, under this command.
  bool ForeignWord(const CommandRules& rules) {
    const std::string option = Current();
    if (rules.RefusesForeign && !Apply(false, option)) return false;
    if (index_ >= last_) {
      if (rules.ValueMissing != nullptr) rules.ValueMissing(builder_);
      return true;
    }
    Take();
    if (rules.RefusesForeign || rules.Foreign == nullptr) return true;
    return Apply(rules.Foreign(builder_, Current()), Current());
  }

  bool OwnWord(const CommandRules& rules, const WordRow& row) {
    switch (TakesOf(row.Kind)) {
      case Takes::Nothing:
        if (const auto* set = std::get_if<SetNothing>(&row.Set)) {
          return Apply((*set)(builder_), Current());
        }
        return true;
      case Takes::One:
      case Takes::Keys:  // alone, "--vals" is passed over with one value
        return OneValue(rules, row);
      case Takes::Pair:
        return PairValue(row);
      case Takes::Pages:
        return PageList(row);
    }
    return true;
  }

  bool OneValue(const CommandRules& rules, const WordRow& row) {
    const std::string option = Current();
    if (index_ >= last_) {
      if (strict_) return Apply(false, option);  // an option without its value is named
      if (rules.ValueMissing != nullptr) rules.ValueMissing(builder_);
      return true;
    }
    Take();
    builder_.valueIndex_ = index_;
    if (strict_ && IsCommandWord(Current())) return Apply(false, option);
    const auto* set = std::get_if<SetOne>(&row.Set);
    if (set == nullptr) return true;
    return Apply((*set)(builder_, Current()), Current());
  }

  // Two words, or the words left when fewer stand in the vector (then with no effect).
  bool PairValue(const WordRow& row) {
    if (row.FirstMayBeKeys && index_ < last_) {
      const WordRow* keys = OwnRow(row.Command, Word(index_ + 1));
      if (keys != nullptr && keys->Kind == ValueKind::Keys) {
        Take();
        builder_.row_ = keys;
        return KeyList(*keys);
      }
    }
    if (last_ - index_ < 2) {
      while (index_ < last_) Take();
      return true;
    }
    Take();
    const std::string first = Current();
    Take();
    builder_.valueIndex_ = index_;
    const auto* set = std::get_if<SetPair>(&row.Set);
    return set == nullptr || Apply((*set)(builder_, first, Current()), Current());
  }

  // A count and that many words, all of them in the vector, with the cursor on the option.
  bool PageList(const WordRow& row) {
    if (index_ >= last_) return true;  // no count: nothing happens
    const PageRule& rule = row.Pages;
    if (rule.EndsAtCommand && IsCommandWord(Word(index_ + 1))) return true;  // no list
    Take();
    const std::string countWord = Current();
    std::vector<std::string> pages;
    if (!(rule.MassCode && countWord == "-1")) {
      uint32_t count = 0;
      if (!DecimalNumber(countWord, rule.Most, count) || count == 0 || count > last_ - index_) {
        return BadParameter(countWord);
      }
      for (uint32_t j = 0; j < count; ++j) {
        Take();
        pages.push_back(Current());
      }
    }
    builder_.valueIndex_ = index_;
    const auto* set = std::get_if<SetPages>(&row.Set);
    return set == nullptr || Apply((*set)(builder_, pages), countWord);
  }

  // The keys of "--vals", from the word after it to the next command word: each an option word,
  // a key with its value when one follows (a key without a value, or a word that is no key, is
  // passed over). A word that is no option word is refused after the values before it.
  bool KeyList(const WordRow& row) {
    std::vector<KeyEntry> keys;
    std::optional<std::string> stop;
    while (index_ < last_) {
      const std::string& word = Word(index_ + 1);
      if (IsCommandWord(word)) break;
      if (!IsOptionWord(word)) {
        stop = word;
        break;
      }
      Take();
      const WordRow* key = OwnRow(row.Command, word);
      if (key == nullptr || key->Kind != ValueKind::Hex || index_ >= last_) continue;
      const std::string& value = Word(index_ + 1);
      if (IsCommandWord(value) || IsOptionWord(value)) continue;  // a key without its value
      Take();
      keys.push_back({word, value});
    }
    const auto* set = std::get_if<SetKeys>(&row.Set);
    if (set != nullptr && !Apply((*set)(builder_, keys), Current())) return false;
    if (stop) return BadParameter(*stop);
    return true;
  }

  const std::vector<std::string>& words_;
  const std::size_t last_;
  std::size_t index_ = 1;
  // The highest index a command took as one of its option or value words.
  std::size_t consumed_ = 0;
  Plan plan_;
  StepBuilder builder_;
  bool strict_ = false;
  std::optional<Failure> deferred_;
};

Plan Parse(const std::vector<std::string>& words) {
  return Parser(words).Run();
}

bool SetPort(Plan& plan, const std::string& port) {
  const WordRow* row = ConnectionRow("--pn");
  std::vector<ConnectionOptions> set;
  for (const Step& step : plan.Steps) {
    if (const auto* connect = std::get_if<ConnectStep>(&step.Action)) {
      ConnectionOptions options = connect->Options;
      if (!row->Connection(options, port)) return false;
      set.push_back(options);
    }
  }
  std::size_t next = 0;
  for (Step& step : plan.Steps) {
    if (auto* connect = std::get_if<ConnectStep>(&step.Action)) connect->Options = set[next++];
  }
  return true;
}

}  // namespace varnel::engine
