// The station's job file: read, checked and written.
#include "cli/job_file.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/platform.h"
#include "engine/loader.h"
#include "engine/sha256.h"

namespace varnel::cli {
namespace {

// A job larger than this is not a job file.
constexpr std::size_t kLargestJob = std::size_t{64} * 1024;

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsDigest(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t") == std::string::npos) return word;
  std::string quoted(1, '"');
  quoted.append(word) += '"';
  return quoted;
}

}  // namespace

bool SplitJobWords(const std::string& text, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return !quoted;
}

std::vector<std::string> ImagesOfWords(const std::vector<std::string>& words) {
  std::vector<std::string> images;
  bool inDownload = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (IsCommandWord(words[i])) {
      inDownload = words[i] == "-d";
    } else if (inDownload && words[i] == "--fn" && i + 1 < words.size()) {
      images.push_back(words[i + 1]);
    }
  }
  return images;
}

namespace {

// One reading of a job file: its lines taken one by one, then its images checked.
class JobReader {
 public:
  JobReader(const std::string& path, JobFile& job, JobProblem& problem)
      : path_(path), job_(job), problem_(problem) {}

  bool Read();

 private:
  bool Fail(std::size_t line, const std::string& what, ExitClass kind = ExitClass::Usage) {
    problem_.Class = kind;
    problem_.Message = path_;
    if (line > 0) problem_.Message.append(":").append(std::to_string(line));
    problem_.Message.append(": ").append(what);
    return false;
  }
  bool TakeLine(const std::string& line);
  bool TakeKey(const std::string& key, const std::string& value);
  bool CheckImages();

  const std::string& path_;
  JobFile& job_;
  JobProblem& problem_;
  std::size_t number_ = 0;
  std::string section_;
  std::map<std::string, std::size_t> seen_;                             // "section key" -> line
  std::map<std::string, std::pair<std::string, std::size_t>> digests_;  // file ("" alone) -> hex
  std::size_t wordsLine_ = 0;
};

bool JobReader::Read() {
  std::ifstream in(platform::PathOf(path_), std::ios::binary);
  if (!in) return Fail(0, "cannot be read", ExitClass::FileProblem);
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.size() > kLargestJob) return Fail(0, "larger than a job file", ExitClass::FileProblem);
  job_.Sha256 = Sha256Hex(text);
  job_.Name = platform::Utf8Of(platform::PathOf(path_).filename());
  // A UTF-8 byte order mark at the start is skipped, as the maps' reader does.
  const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  if (text.size() >= 3 && std::equal(mark, mark + 3, text.begin(), [](unsigned char m, char c) {
        return static_cast<unsigned char>(c) == m;
      })) {
    text.erase(0, 3);
  }
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    ++number_;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (!TakeLine(line)) return false;
  }
  if (wordsLine_ == 0 || job_.Words.empty()) return Fail(0, "no words = in [job]");
  if (job_.Words[0] != "-c") return Fail(wordsLine_, "the words start with -c");
  return CheckImages();
}

bool JobReader::TakeLine(const std::string& line) {
  if (line[0] == '[') {
    const std::size_t close = line.find(']');
    section_ = close == std::string::npos ? "" : Trim(line.substr(1, close - 1));
    if (section_ != "job" && section_ != "slots") {
      return Fail(number_, "unknown section " + line + " (a job has [job] and [slots])");
    }
    return true;
  }
  const std::size_t equals = line.find('=');
  if (section_.empty()) return Fail(number_, "a line outside [job] and [slots]");
  if (equals == std::string::npos || Trim(line.substr(0, equals)).empty()) {
    return Fail(number_, "not KEY = VALUE");
  }
  const std::string key = Trim(line.substr(0, equals));
  const std::string value = Unquoted(Trim(line.substr(equals + 1)));
  std::string both = section_;
  both.append(" ").append(key);
  if (const auto [first, added] = seen_.emplace(both, number_); !added) {
    return Fail(number_,
                key + " given twice (first on line " + std::to_string(first->second) + ")");
  }
  if (section_ == "slots") {
    if (value.empty()) return Fail(number_, "slot " + key + " has no port");
    job_.Slots.emplace_back(key, value);
    return true;
  }
  return TakeKey(key, value);
}

bool JobReader::TakeKey(const std::string& key, const std::string& value) {
  if (key.rfind("sha256", 0) == 0 && (key.size() == 6 || key[6] == ' ' || key[6] == '\t')) {
    if (!IsDigest(value)) {
      return Fail(number_, "a SHA-256 is 64 hexadecimal digits, not " +
                               std::to_string(value.size()) + " characters");
    }
    digests_[Trim(key.substr(6))] = {Lower(value), number_};
    return true;
  }
  static const std::set<std::string> kKeys = {"name",         "words",  "report", "then",
                                              "then-timeout", "settle", "present"};
  if (kKeys.count(key) == 0) return Fail(number_, "unknown key " + key);
  if (key == "name") job_.Name = value;
  if (key == "report") job_.Report = value;
  if (key == "then") job_.Then = value;
  if (key == "then-timeout") job_.ThenTimeout = value;
  if (key == "settle") job_.Settle = value;
  if (key == "present") job_.Present = value;
  if (key == "words") {
    wordsLine_ = number_;
    if (!SplitJobWords(value, job_.Words)) return Fail(number_, "a quote that is not closed");
  }
  return true;
}

// Every image the words load has its digest, and the digest is the file's.
bool JobReader::CheckImages() {
  const std::vector<std::string> images = ImagesOfWords(job_.Words);
  for (const auto& [file, digest] : digests_) {
    const bool named = file.empty() ? images.size() == 1
                                    : std::find(images.begin(), images.end(), file) != images.end();
    if (!named) {
      return Fail(digest.second, file.empty()
                                     ? "sha256 alone needs exactly one image in the words"
                                     : "sha256 of " + file + ", which the words do not load");
    }
  }
  for (const std::string& image : images) {
    auto digest = digests_.find(image);
    if (digest == digests_.end() && images.size() == 1) digest = digests_.find("");
    if (digest == digests_.end()) return Fail(wordsLine_, "no sha256 for the image " + image);
    const std::optional<std::string> actual = Sha256OfFile(image);
    if (!actual) {
      return Fail(wordsLine_, "the image " + image + " cannot be read", ExitClass::FileProblem);
    }
    if (*actual != digest->second.first) {
      return Fail(digest->second.second,
                  "the image " + image + " is not the job's (its SHA-256 is " + *actual + ")",
                  ExitClass::FileProblem);
    }
    job_.Images.emplace_back(image, digest->second.first);
  }
  return true;
}

}  // namespace

bool ReadJobFile(const std::string& path, JobFile& job, JobProblem& problem) {
  job = JobFile{};
  return JobReader(path, job, problem).Read();
}

std::vector<std::string> JobArguments(const JobFile& job) {
  std::vector<std::string> arguments;
  for (const auto& [name, port] : job.Slots) {
    std::string slot = name;
    arguments.insert(arguments.end(), {"--slot", slot.append("=").append(port)});
  }
  if (!job.Report.empty()) arguments.insert(arguments.end(), {"--report", job.Report});
  if (!job.Then.empty()) arguments.insert(arguments.end(), {"--then", job.Then});
  if (!job.ThenTimeout.empty()) {
    arguments.insert(arguments.end(), {"--then-timeout", job.ThenTimeout});
  }
  if (!job.Settle.empty()) arguments.insert(arguments.end(), {"--settle", job.Settle});
  if (!job.Present.empty()) arguments.insert(arguments.end(), {"--present", job.Present});
  arguments.insert(arguments.end(), job.Words.begin(), job.Words.end());
  return arguments;
}

std::string JobFileText(const JobFile& job) {
  std::string text = "[job]\n";
  if (!job.Name.empty()) text += "name = " + job.Name + "\n";
  text += "words =";
  for (const std::string& word : job.Words) text.append(" ").append(Quoted(word));
  text += "\n";
  for (const auto& [file, digest] : job.Images) {
    text += job.Images.size() == 1 ? std::string("sha256") : "sha256 " + file;
    text.append(" = ").append(digest).append("\n");
  }
  if (!job.Report.empty()) text += "report = " + job.Report + "\n";
  if (!job.Then.empty()) text += "then = " + job.Then + "\n";
  if (!job.ThenTimeout.empty()) text += "then-timeout = " + job.ThenTimeout + "\n";
  if (!job.Settle.empty()) text += "settle = " + job.Settle + "\n";
  if (!job.Present.empty()) text += "present = " + job.Present + "\n";
  text += "\n[slots]\n";
  for (const auto& [name, port] : job.Slots) text.append(name).append(" = ").append(port) += "\n";
  return text;
}

}  // namespace varnel::cli
