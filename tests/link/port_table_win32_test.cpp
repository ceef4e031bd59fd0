// The Windows port table: string values under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM name the ports,
// in the registry's order; values of other types are skipped. The tests add their own values
// (wine gives the test administrator rights) and remove them again.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/port_table.h"

namespace varnel {
namespace {

// Adds values to the registry key that lists serial ports, then checks what ListSerialPorts and
// PortTable make of them. A SerialCommValues object must stay alive while a test lists the ports,
// because its destructor removes the added values. Ports already on the machine stay in the list,
// so the tests compare against a listing taken before or look for their own names.
constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

class SerialCommValues {
 public:
  SerialCommValues() {
    // RegCreateKeyExA opens the key if it exists and creates it otherwise; a failure, such as
    // missing rights, leaves ok_ false.
    ok_ =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  ~SerialCommValues() {
    if (!ok_) return;
    // Only names recorded in added_ are deleted, so the machine's own entries survive. The
    // deletions need the key still open.
    for (const std::string& name : added_) RegDeleteValueA(key_, name.c_str());
    RegCloseKey(key_);
  }
  bool Ok() const { return ok_; }
  // The size of a REG_SZ value includes the terminating null, so "COM31" is stored as 6 bytes. A
  // failed ASSERT_EQ leaves only this helper, before the name is recorded for deletion.
  void AddText(const std::string& name, const std::string& data) {
    ASSERT_EQ(
        RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1)),
        ERROR_SUCCESS);
    added_.push_back(name);
  }
  void AddNumber(const std::string& name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name.c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    added_.push_back(name);
  }

 private:
  HKEY key_ = nullptr;
  bool ok_ = false;
  std::vector<std::string> added_;
};

// The "stale" entry shows whether ListSerialPorts replaces the vector's contents or appends to
// them.
std::vector<std::string> Listed() {
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(ListSerialPorts(names));
  return names;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(PortTableWin32, StringValuesAreThePortNamesOtherTypesAreSkipped) {
  SerialCommValues values;
  if (!values.Ok()) GTEST_SKIP() << "no write access to " << kSerialComm;
  const std::vector<std::string> before = Listed();
  EXPECT_FALSE(Contains(before, "stale"));
  // A long value name and long data: the buffers are sized from the key's longest entries.
  const std::string longName = "\\Device\\VarnelTestSerial" + std::string(120, 'x');
  values.AddText(longName, "COM31");
  values.AddNumber("\\Device\\VarnelTestNumber", 32);
  values.AddText("\\Device\\VarnelTestCnc", "CNCA0");
  values.AddText("\\Device\\VarnelTestLong", "COM33" + std::string(200, 'y'));

  const std::vector<std::string> after = Listed();
  // Four values were added, but the REG_DWORD one names no port, hence 3 more.
  EXPECT_EQ(after.size(), before.size() + 3);
  EXPECT_TRUE(Contains(after, "COM31"));
  EXPECT_TRUE(Contains(after, "CNCA0"));
  EXPECT_TRUE(Contains(after, "COM33" + std::string(200, 'y')));
  for (const std::string& name : after) EXPECT_NE(name.size(), 0u);
  for (const std::string& name : before) EXPECT_TRUE(Contains(after, name)) << name;
}

TEST(PortTableWin32, PortNumberNamesTheWin32Device) {
  EXPECT_EQ(PortDevicePath(7), "\\\\.\\COM7");
  EXPECT_EQ(PortDevicePath(12), "\\\\.\\COM12");
  EXPECT_EQ(PortDevicePath(0), "");
  EXPECT_EQ(PortDevicePath(-3), "");
}

TEST(PortTableWin32, TheTableHoldsOneDevicePathPerListedPort) {
  SerialCommValues values;
  if (!values.Ok()) GTEST_SKIP() << "no write access to " << kSerialComm;
  values.AddText("\\Device\\VarnelTestTable", "COM41");
  std::vector<std::string> names;
  ASSERT_TRUE(ListSerialPorts(names));
  const std::vector<std::string> paths = PortTable();
  // Equal sizes must hold before the loop, which indexes paths by positions in names.
  ASSERT_EQ(paths.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(paths[i], "\\\\.\\" + names[i]);
  EXPECT_TRUE(Contains(paths, "\\\\.\\COM41"));
}

}  // namespace
}  // namespace varnel
