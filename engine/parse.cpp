// Parse: the walk over the command vector, once, into the steps of a plan.
//
// The words run from left to right. A command word is followed by its option words, each with
// the value words its row names; a word that is neither stops the run with "Bad parameter". The
// last word is special: an option there has no value, a command there does nothing, and a word
// that no command took there is a fault. Run state that a command leaves for the next one (the
// port settings of "-c", the file name shared by "-d", "-u" and "-o", the address and flags of
// "-d") is carried along, and each step gets the values in force when it runs.
#include <utility>

#include "engine/messages.h"
#include "engine/plan.h"
#include "engine/production.h"
#include "engine/run.h"

namespace varnel::engine {
namespace {

constexpr uint32_t kMassEraseCountWord = 0xFFFF;

// The dialog's line changes: into the bootloader after the open (RTS holds NRST low while DTR
// raises BOOT0), and into the application at the end (BOOT0 low, then a reset).
constexpr LineStep kIntoBootloader[] = {{true, true}, {true, false}, {false, true}, {true, true}};
constexpr LineStep kIntoApplication[] = {{true, false}, {false, false}, {true, true}};

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& words) : words_(words), last_(words.size() - 1) {
    plan_.Words = words;
  }

  Plan Run() {
    if (words_.size() < 2) return std::move(plan_);
    while (TopLevelStep()) {
    }
    if (!plan_.Fault) {
      for (const LineStep& line : restart_) Add(restartIndex_, line);
      plan_.RestartSteps = restart_.size();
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

  // The value word of the option at the cursor; false when the option is the last word.
  bool TakeValue(std::string& value) {
    if (index_ >= last_) return false;
    Take();
    value = Current();
    return true;
  }

  bool Fault(const std::string& message, const std::string& cause = "") {
    plan_.Fault = Failure{message, cause, ExitClass::Usage};
    return false;
  }
  bool BadParameter(const std::string& word, const std::string& cause = "") {
    return Fault(Format(msg::kBadParameter, word), cause);
  }

  template <typename T>
  void Add(std::size_t index, T action) {
    plan_.Steps.push_back(Step{index, StepAction(std::move(action))});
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
    if (!IsCommandWord(word)) {
      if (index_ < last_) return BadParameter(word);
      // The last word ends the run when the command before it took it; a word that nothing took
      // is a mistake on the command line, not a success.
      if (consumed_ >= last_) return false;
      return BadParameter(word);
    }
    if (index_ == last_) {
      // A command word at the end has no option words to read: "-?" is still refused, any other
      // does nothing and ends the run.
      if (word == "-?") return BadParameter(word);
      return false;
    }
    const std::size_t at = index_;
    if (word == "-c") return Connect(at);
    if (word == "-Rts" || word == "-Dtr") return Lines(at, word == "-Rts");
    if (word == "-i") return Identify(at);
    if (word == "-F") return Flasher(at);
    if (word == "-e") return Erase(at);
    if (word == "-u") return Upload(at);
    if (word == "-d") return Download(at);
    if (word == "-Cmp") return Compare(at);
    if (word == "-o") return OptionBytes(at);
    if (word == "-p") return Protect(at);
    if (word == "-r") return Go(at);
    if (word == "-s") return Stamp(at);
    if (word == "-v") {
      ++index_;
      return true;
    }
    return BadParameter(word);  // "-?"
  }

  bool Connect(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const std::string option = Current();
      std::string value;
      if (!TakeValue(value)) break;  // no value at the end: no effect, the option words end
      const WordRow* row = OptionRow("-c", option);
      // Any other command's option word is skipped with its value; values are checked before
      // the port is opened.
      if (row != nullptr && row->Set != nullptr && !row->Set(options_, value)) {
        return BadParameter(value);
      }
    }
    Add(at, ConnectStep{options_});
    // A named reset sequence: the dialog's changes into the bootloader now, and the restart into
    // the application once every other step is done.
    if (options_.Reset != ConnectionOptions::ResetSequence::None) {
      const bool inverted = options_.Reset == ConnectionOptions::ResetSequence::Inverted;
      for (const LineStep& line : kIntoBootloader) {
        Add(at, LineStep{line.Rts, line.Raise != inverted});
      }
      restart_.clear();
      for (const LineStep& line : kIntoApplication) {
        restart_.push_back(LineStep{line.Rts, line.Raise != inverted});
      }
      restartIndex_ = at;
    }
    return true;
  }

  bool Lines(std::size_t at, bool rts) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) return true;
      if (Current() == "--Hi") {
        Add(at, LineStep{rts, true});
      } else if (Current() == "--Lo") {
        Add(at, LineStep{rts, false});
      } else {
        return BadParameter(Current());
      }
    }
  }

  bool Identify(std::size_t at) {
    Take();  // the map name, whatever it is
    const std::string name = Current();
    ++index_;
    Add(at, IdentifyStep{name, options_.TimeoutMs});
    return true;
  }

  // The page list of "--sec" with the cursor on its count: every page word must stand in the
  // vector. The page numbers themselves are checked against the map by Check. On success the
  // cursor is on the last page word.
  bool PageList(EraseStep& step) {
    const std::string& countWord = Current();
    if (countWord == "-1") {  // the mass-erase code: no page words
      step.What = EraseStep::Kind::Mass;
      return true;
    }
    uint32_t count = 0;
    const std::size_t available = last_ - index_;
    if (!DecimalNumber(countWord, kMassEraseCountWord - 1, count) || count == 0 ||
        count > available) {
      return BadParameter(countWord);
    }
    step.What = EraseStep::Kind::Pages;
    for (uint32_t j = 0; j < count; ++j) {
      Take();
      step.PageWords.push_back(Current());
    }
    return true;
  }

  // "-e": every option word runs the preparations; the first that erases ends the command. The
  // word after any other option is passed over as its value.
  bool Erase(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) return true;
      const std::string option = Current();
      if (option == "--sec" && index_ == last_) return true;  // no count: nothing happens
      ++index_;  // the word after the option: its value (for "--sec" the count)
      if (option != "--all" && index_ <= last_) consumed_ = index_;
      EraseStep step;
      if (option == "--all") step.What = EraseStep::Kind::All;
      if (option == "--sec" && !PageList(step)) return false;
      const bool erases = step.What != EraseStep::Kind::None;
      Add(at, std::move(step));
      if (option == "--sec") ++index_;
      if (erases || index_ > last_) return true;
    }
  }

  bool Upload(std::size_t at) {
    UploadStep upload;
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const std::string option = Current();
      std::string value;
      if (!TakeValue(value)) continue;
      if (option == "--fn") fileName_ = value;
      if (option == "--a") upload.AddressWord = value;
      if (option == "--len") upload.LengthWord = value;
    }
    upload.File = fileName_;
    Add(at, std::move(upload));
    return true;
  }

  // "--a" and "--fn" of "-d" and "-Cmp".
  void ImageWord(const std::string& option, const std::string& value, DownloadStep& image) {
    if (option == "--a") {
      image.Address = HexValue(value);
    } else if (option == "--fn") {
      fileName_ = value;
      image.Extension = ImageFileExtension(value);
    }
  }

  bool Download(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const std::string option = Current();
      std::string value;
      if (option == "--v") {
        download_.Verify = true;
      } else if (option == "--o") {
        download_.SkipBlankBlocks = true;
      } else if (TakeValue(value)) {
        ImageWord(option, value, download_);
      }
    }
    download_.File = fileName_.value_or("");
    Add(at, download_);
    return true;
  }

  // "-Cmp": the file name shared with "-d", "-u" and "-o"; the address of a raw file is the
  // download's unless "--a" gives its own, which stays with this step.
  bool Compare(std::size_t at) {
    DownloadStep image = download_;
    image.Verify = image.SkipBlankBlocks = false;
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const std::string option = Current();
      std::string value;
      if (TakeValue(value)) ImageWord(option, value, image);
      if (option == "--fn") download_.Extension = image.Extension;
    }
    image.File = fileName_.value_or("");
    Add(at, CompareStep{image});
    return true;
  }

  // The keys of "--vals", from the word after it to the next command word. Every value must be
  // one byte in hexadecimal; a key without a value is passed over.
  bool ValueList(std::size_t at) {
    OptionValuesStep step;
    while (index_ < last_) {
      const std::string& word = Word(index_ + 1);
      if (IsCommandWord(word)) break;
      if (!IsOptionWord(word)) return BadParameter(word);
      Take();
      const int key = OptionKeyIndex(word);
      if (key < 0 || index_ >= last_) continue;
      const std::string& value = Word(index_ + 1);
      if (IsCommandWord(value) || IsOptionWord(value)) continue;  // a key without its value
      Take();
      uint8_t byte = 0;
      if (!HexByte(value, byte)) return BadParameter(value);
      step.Values.emplace_back(key, byte);
      step.Given |= 1u << key;
    }
    Add(at, std::move(step));
    return true;
  }

  // Takes the words up to the end of the vector when an option's words are missing there.
  void TakeRest() {
    while (index_ < last_) Take();
  }

  bool OptionBytes(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) return true;
      const std::string option = Current();
      if (option == "--get") {
        if (last_ - index_ < 2) {
          TakeRest();
          return true;
        }
        Take();
        const std::string first = Current();
        Take();
        if (first == "--fn") fileName_ = Current();
        if (!fileName_) return Fault(Format(msg::kCannotWriteFile, ""));
        Add(at, OptionGetStep{*fileName_});
      } else if (option == "--set") {
        if (index_ >= last_) return true;
        Take();
        const std::string kind = Current();
        if (kind == "--fn") {
          if (index_ >= last_) return true;
          Take();
          fileName_ = Current();
          Add(at, OptionFileStep{*fileName_});
        } else if (kind == "--vals") {
          if (!ValueList(at)) return false;
        } else {
          if (index_ >= last_) return true;
          Take();
        }
      } else {
        if (index_ >= last_) return true;
        Take();
      }
    }
  }

  // The sector list of "--ewp" with the cursor on the option: a decimal count of 1 to 255 whose
  // sectors all stand in the vector, each a number that fits the command's byte.
  bool ProtectList(std::size_t at) {
    const std::string& countWord = Word(index_ + 1);
    Take();
    uint32_t count = 0;
    if (!DecimalNumber(countWord, 255, count) || count == 0 || count > last_ - index_) {
      return BadParameter(countWord);
    }
    ProtectStep step{ProtectStep::Kind::EnableWrite, {}};
    for (uint32_t j = 0; j < count; ++j) {
      Take();
      uint32_t number = 0;
      if (!DecimalNumber(Current(), 0xFF, number)) return BadParameter(Current());
      step.Sectors.push_back(static_cast<uint8_t>(number));
    }
    Add(at, std::move(step));
    return true;
  }

  bool Protect(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) return true;
      const std::string option = Current();
      if (option == "--ewp") {
        if (index_ >= last_) return true;
        if (IsCommandWord(Word(index_ + 1))) {  // no list: the command runs next
          ++index_;
          return true;
        }
        if (!ProtectList(at)) return false;
      } else if (option == "--erp") {
        Add(at, ProtectStep{ProtectStep::Kind::EnableRead, {}});
      } else if (option == "--drp") {
        Add(at, ProtectStep{ProtectStep::Kind::DisableRead, {}});
      } else if (option == "--dwp") {
        Add(at, ProtectStep{ProtectStep::Kind::DisableWrite, {}});
      } else {
        if (index_ >= last_) return true;
        Take();
      }
    }
  }

  bool Go(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) return true;
      GoStep step;
      const std::string option = Current();
      if (index_ >= last_) {  // no value word: no effect, once the map is known
        Add(at, step);
        return true;
      }
      Take();
      step.Sends = true;
      if (option == "--a") step.Address = HexValue(Current());
      Add(at, step);
    }
  }

  bool Flasher(std::size_t at) {
    FlasherStep step;
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      const std::string option = Current();
      std::string value;
      if (!TakeValue(value)) break;
      uint32_t rate = 0;
      if (option == "--br") {
        if (!DecimalNumber(value, kHighestBaudRate, rate) || rate < kLowestBaudRate) {
          return BadParameter(value);
        }
        step.Rate = rate;
      }
    }
    Add(at, step);
    return true;
  }

  bool Stamp(std::size_t at) {
    for (;;) {
      const Next next = NextOption();
      if (next == Next::Fault) return false;
      if (next == Next::End) break;
      if (Current() == "--new-number") continue;  // a flag: no value follows
      std::string value;
      TakeValue(value);
    }
    const StampRequest request = ReadStampWords(words_, at);
    if (request.BadIndex != 0) return BadParameter(Word(request.BadIndex));
    StampStep step;
    step.Address = request.Address;
    step.Value = request.Value;
    step.CounterFile = request.CounterFile;
    step.Format = request.Format;
    step.NewNumber = request.NewNumber;
    step.AddressWordIndex = at + 2 <= last_ ? at + 2 : at;
    Add(at, std::move(step));
    return true;
  }

  const std::vector<std::string>& words_;
  const std::size_t last_;
  std::size_t index_ = 1;
  // The highest index a command took as one of its option or value words.
  std::size_t consumed_ = 0;
  Plan plan_;

  ConnectionOptions options_;
  std::vector<LineStep> restart_;  // the restart of the last "-c --reset", after every step
  std::size_t restartIndex_ = 0;
  std::optional<std::string> fileName_;
  DownloadStep download_;
};

}  // namespace

Plan Parse(const std::vector<std::string>& words) {
  return Parser(words).Run();
}

}  // namespace varnel::engine
