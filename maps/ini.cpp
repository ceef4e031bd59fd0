// CIni: every operation reads its file anew; nothing is kept between calls but the path.
#include "maps/device_map.h"
#include "maps/ini_document.h"

namespace varnel {

std::string CIni::ReadString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) const {
  if (section.empty() || key.empty()) {
    return defaultValue;
  }
  const IniDocument doc = IniDocument::Load(path_);
  const std::string* value = doc.Find(section, key);
  return value != nullptr ? *value : defaultValue;
}

void CIni::ReadSectionNames(std::vector<std::string>& names) const {
  names.clear();
  const IniDocument doc = IniDocument::Load(path_);
  names = doc.SectionNames();
}

bool CIni::HasProductKey(const std::string& key) const {
  if (key.empty()) {
    return false;
  }
  const std::string mark(kMissingKeyMark);
  return ReadString(std::string(kProductSection), key, mark) != mark;
}

}  // namespace varnel
