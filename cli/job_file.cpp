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
constexpr std::size_t kLargestJob = 64 * 1024;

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
  return word.find_first_of(" \t") == std::string::npos && !word.empty() ? word
                                                                         : "\"" + word + "\"";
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

bool ReadJobFile(const std::string& path, JobFile& job, JobProblem& problem) {
  job = JobFile{};
  auto fail = [&](std::size_t line, const std::string& what, ExitClass kind = ExitClass::Usage) {
    problem.Class = kind;
    problem.Message = path + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what;
    return false;
  };
  std::ifstream in(platform::PathOf(path), std::ios::binary);
  if (!in) return fail(0, "cannot be read", ExitClass::FileProblem);
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.size() > kLargestJob) return fail(0, "larger than a job file", ExitClass::FileProblem);
  job.Sha256 = Sha256Hex(text);
  job.Name = platform::Utf8Of(platform::PathOf(path).filename());
  // A UTF-8 byte order mark at the start is skipped, as the maps' reader does.
  const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  if (text.size() >= 3 && std::equal(mark, mark + 3, text.begin(), [](unsigned char m, char c) {
        return static_cast<unsigned char>(c) == m;
      })) {
    text.erase(0, 3);
  }

  const std::set<std::string> jobKeys = {"name", "words",        "sha256", "report",
                                         "then", "then-timeout", "settle"};
  std::map<std::string, std::size_t> seen;  // "section key" -> line
  std::set<std::string> slotNames;
  std::string section;
  std::map<std::string, std::pair<std::string, std::size_t>> digests;  // file ("" alone) -> hex
  std::size_t wordsLine = 0;
  std::istringstream lines(text);
  std::size_t number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      section = close == std::string::npos ? "" : Trim(line.substr(1, close - 1));
      if (section != "job" && section != "slots") {
        return fail(number, "unknown section " + line + " (a job has [job] and [slots])");
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (section.empty()) return fail(number, "a line outside [job] and [slots]");
    if (equals == std::string::npos || Trim(line.substr(0, equals)).empty()) {
      return fail(number, "not KEY = VALUE");
    }
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Unquoted(Trim(line.substr(equals + 1)));
    if (!seen.emplace(section + " " + key, number).second) {
      return fail(number, key + " given twice (first on line " +
                              std::to_string(seen[section + " " + key]) + ")");
    }
    if (section == "slots") {
      if (value.empty()) return fail(number, "slot " + key + " has no port");
      if (!slotNames.insert(key).second) return fail(number, "slot " + key + " named twice");
      job.Slots.emplace_back(key, value);
      continue;
    }
    if (key.rfind("sha256", 0) == 0 && (key.size() == 6 || key[6] == ' ' || key[6] == '\t')) {
      if (!IsDigest(value)) {
        return fail(number, "a SHA-256 is 64 hexadecimal digits, not " +
                                std::to_string(value.size()) + " characters");
      }
      digests[Trim(key.substr(6))] = {Lower(value), number};
      continue;
    }
    if (jobKeys.count(key) == 0) return fail(number, "unknown key " + key);
    if (key == "name") job.Name = value;
    if (key == "report") job.Report = value;
    if (key == "then") job.Then = value;
    if (key == "then-timeout") job.ThenTimeout = value;
    if (key == "settle") job.Settle = value;
    if (key == "words") {
      wordsLine = number;
      if (!SplitJobWords(value, job.Words)) return fail(number, "a quote that is not closed");
    }
  }
  if (wordsLine == 0 || job.Words.empty()) return fail(0, "no words = in [job]");
  if (job.Words[0] != "-c") return fail(wordsLine, "the words start with -c");
  // Every image the words load has its digest, and the digest is the file's.
  const std::vector<std::string> images = ImagesOfWords(job.Words);
  for (const auto& [file, digest] : digests) {
    const bool named = file.empty() ? images.size() == 1
                                    : std::find(images.begin(), images.end(), file) != images.end();
    if (!named) {
      return fail(digest.second, file.empty()
                                     ? "sha256 alone needs exactly one image in the words"
                                     : "sha256 of " + file + ", which the words do not load");
    }
  }
  for (const std::string& image : images) {
    auto digest = digests.find(image);
    if (digest == digests.end() && images.size() == 1) digest = digests.find("");
    if (digest == digests.end()) return fail(wordsLine, "no sha256 for the image " + image);
    const std::optional<std::string> actual = Sha256OfFile(image);
    if (!actual) {
      return fail(wordsLine, "the image " + image + " cannot be read", ExitClass::FileProblem);
    }
    if (*actual != digest->second.first) {
      return fail(digest->second.second,
                  "the image " + image + " is not the job's (its SHA-256 is " + *actual + ")",
                  ExitClass::FileProblem);
    }
    job.Images.emplace_back(image, digest->second.first);
  }
  return true;
}

std::vector<std::string> JobArguments(const JobFile& job) {
  std::vector<std::string> arguments;
  for (const auto& [name, port] : job.Slots)
    arguments.insert(arguments.end(), {"--slot", name + "=" + port});
  if (!job.Report.empty()) arguments.insert(arguments.end(), {"--report", job.Report});
  if (!job.Then.empty()) arguments.insert(arguments.end(), {"--then", job.Then});
  if (!job.ThenTimeout.empty())
    arguments.insert(arguments.end(), {"--then-timeout", job.ThenTimeout});
  arguments.insert(arguments.end(), job.Words.begin(), job.Words.end());
  return arguments;
}

std::string JobFileText(const JobFile& job) {
  std::string text = "[job]\n";
  if (!job.Name.empty()) text += "name = " + job.Name + "\n";
  text += "words =";
  for (const std::string& word : job.Words) text += " " + Quoted(word);
  text += "\n";
  for (const auto& [file, digest] : job.Images) {
    text +=
        (job.Images.size() == 1 ? std::string("sha256") : "sha256 " + file) + " = " + digest + "\n";
  }
  if (!job.Report.empty()) text += "report = " + job.Report + "\n";
  if (!job.Then.empty()) text += "then = " + job.Then + "\n";
  if (!job.ThenTimeout.empty()) text += "then-timeout = " + job.ThenTimeout + "\n";
  if (!job.Settle.empty()) text += "settle = " + job.Settle + "\n";
  text += "\n[slots]\n";
  for (const auto& [name, port] : job.Slots) text += name + " = " + port + "\n";
  return text;
}

}  // namespace varnel::cli
