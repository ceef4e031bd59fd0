// The setters of the language's rows and the rules of its commands: what each word does with its
// value words, in the step it builds. The table of engine/language.cpp names them.
#pragma once

#include <string>
#include <vector>

#include "engine/language.h"

namespace varnel::engine::setters {

// The values of "-c", into the port settings.
bool Port(ConnectionOptions& o, const std::string& value);
bool Baud(ConnectionOptions& o, const std::string& value);
bool Wait(ConnectionOptions& o, const std::string& value);
bool DataBits(ConnectionOptions& o, const std::string& value);
bool Parity(ConnectionOptions& o, const std::string& value);
bool StopBits(ConnectionOptions& o, const std::string& value);
bool Timeout(ConnectionOptions& o, const std::string& value);
bool Echo(ConnectionOptions& o, const std::string& value);
bool ControlLines(ConnectionOptions& o, const std::string& value);
bool Reset(ConnectionOptions& o, const std::string& value);
// The row's Connection setter on the builder's port settings.
bool ConnectionValue(StepBuilder& b, const std::string& value);

bool LineHigh(StepBuilder& b);
bool LineLow(StepBuilder& b);
bool Identify(StepBuilder& b, const std::string& map);
bool FlasherRate(StepBuilder& b, const std::string& value);
bool EraseAll(StepBuilder& b);
bool ErasePages(StepBuilder& b, const std::vector<std::string>& pages);
bool UploadFile(StepBuilder& b, const std::string& value);
bool UploadAddress(StepBuilder& b, const std::string& value);
bool UploadLength(StepBuilder& b, const std::string& value);
bool DownloadFile(StepBuilder& b, const std::string& value);
bool DownloadAddress(StepBuilder& b, const std::string& value);
bool DownloadVerify(StepBuilder& b);
bool DownloadSkipBlank(StepBuilder& b);
bool CompareFile(StepBuilder& b, const std::string& value);
bool CompareAddress(StepBuilder& b, const std::string& value);
bool OptionGet(StepBuilder& b, const std::string& first, const std::string& second);
bool OptionSet(StepBuilder& b, const std::string& first, const std::string& second);
bool OptionValues(StepBuilder& b, const std::vector<KeyEntry>& keys);
bool EnableRead(StepBuilder& b);
bool DisableRead(StepBuilder& b);
bool EnableWrite(StepBuilder& b, const std::vector<std::string>& sectors);
bool DisableWrite(StepBuilder& b);
bool GoAddress(StepBuilder& b, const std::string& value);
bool StampAddress(StepBuilder& b, const std::string& value);
bool StampValue(StepBuilder& b, const std::string& value);
bool StampCounter(StepBuilder& b, const std::string& value);
bool StampNewNumber(StepBuilder& b);
bool StampFormat(StepBuilder& b, const std::string& value);
bool Refused(StepBuilder& b);

extern const CommandRules kConnect;
extern const CommandRules kLines;
extern const CommandRules kIdentify;
extern const CommandRules kFlasher;
extern const CommandRules kErase;
extern const CommandRules kUpload;
extern const CommandRules kDownload;
extern const CommandRules kCompare;
extern const CommandRules kOptionBytes;
extern const CommandRules kProtect;
extern const CommandRules kGo;
extern const CommandRules kStamp;
extern const CommandRules kAlone;  // "-v", "-?": no option words

}  // namespace varnel::engine::setters
