// A station's job file (--job FILE): what a long command line says, kept beside the firmware and
// checked whole before the first board. The format is the device maps' INI:
//
//   [job]
//   name = Line 3, controller board rev C      (the file's name without its folder when absent)
//   words = -c --br 115200 -i STM32_High-density_512K -e --all -d --fn app.hex --v
//   sha256 = 3a7b...                            (the image of "-d --fn"; with two images, one key
//   sha256 app.hex = 3a7b...                     per image: "sha256 FILE")
//   report = runs.jsonl
//   then = ./check_banner.sh
//   then-timeout = 30
//   settle = 3
//   present = cts                               (the fixture's presence line, as --present)
//   [slots]
//   left = /dev/ttyUSB0
//   right = /dev/ttyUSB1
//
// Words are split at spaces; a word with spaces in it is written in double quotes. Paths are
// taken as on the command line (from the working folder).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/exit_classes.h"

namespace varnel::cli {

struct JobFile {
  std::string Name;
  std::string Sha256;  // of the job file's own bytes
  std::vector<std::string> Words;
  std::vector<std::pair<std::string, std::string>> Images;  // file, expected SHA-256
  std::string Report;
  std::string Then;
  std::string ThenTimeout;
  std::string Settle;
  std::string Present;
  std::vector<std::pair<std::string, std::string>> Slots;  // name, port
};

struct JobProblem {
  ExitClass Class = ExitClass::Usage;
  std::string Message;  // "job.ini:7: unknown key foo"
};

// Reads and checks the whole job: the keys, the words' images and their digests. False with the
// problem (its line named); an image whose digest differs is class FileProblem.
bool ReadJobFile(const std::string& path, JobFile& job, JobProblem& problem);

// The station's options and words the job stands for: its slots, report and step, then its
// words. (settle is kept for the station's own --settle.)
std::vector<std::string> JobArguments(const JobFile& job);

// The text of a job file for `job` (Sha256 and Name as given; Name left out when empty).
std::string JobFileText(const JobFile& job);

// The images the words load: the FILE of each "-d ... --fn FILE".
std::vector<std::string> ImagesOfWords(const std::vector<std::string>& words);

// The words of a "words =" value: split at spaces, double quotes keep spaces.
bool SplitJobWords(const std::string& text, std::vector<std::string>& words);

}  // namespace varnel::cli
