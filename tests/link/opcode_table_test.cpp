// The link's opcode table against the simulated device's own names, and the waits it gives the
// last acknowledge of each command that makes the device work.
#include "link/opcode_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link_test_support.h"
#include "sim/device.h"

namespace varnel {
namespace {

TEST(OpcodeTable, EveryCodeTheDeviceKnowsHasTheSameNameOnBothSides) {
  // The simulator names its commands from its own table; the two are written apart on purpose.
  for (const OpcodeRow& row : kOpcodeTable) {
    const uint8_t code = CodeOf(row.Code);
    const std::string simName = sim::CommandName(code);
    if (simName == "unknown") continue;  // 0x91: the host knows it, the simulated ROM does not
    EXPECT_EQ(simName, row.Name) << std::hex << int{code};
  }
  EXPECT_EQ(FindOpcode(0x50), nullptr);
  EXPECT_EQ(CommandTitle(0x31, 0x08000000), "WRITE MEMORY (0x31) at 0x08000000");
  EXPECT_EQ(CommandTitle(0x43, 0x08000000), "ERASE (0x43)");
  EXPECT_EQ(CommandName(0x50), "command (0x50)");
}

TEST(OpcodeTable, TheLastAcknowledgeOfDeviceWorkWaitsItsBudgetPlusT) {
  // The port's time-outs while the last acknowledge is awaited, and after it.
  struct Case {
    const char* Name;
    std::function<LinkResult(Link&)> Run;
    std::vector<uint32_t> Waits;
  };
  const Case cases[] = {
      {"readout unprotect: the device erases everything first",
       [](Link& l) { return l.ReadoutUnprotect(); },
       {9000, 1000}},
      {"readout protect: the option bytes",
       [](Link& l) { return l.ReadoutProtect(); },
       {1500, 1000}},
      {"write unprotect", [](Link& l) { return l.WriteUnprotect(); }, {1500, 1000}},
      {"option bytes written",
       [](Link& l) { return l.WriteOptionBytes(OptionValues{}); },
       {1500, 1000}},
      {"a plain write waits T",
       [](Link& l) {
         const uint8_t data[2] = {1, 2};
         return l.WriteMemory(0x08000000, 2, data);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::RecordingLine::State line;
    line.Incoming.assign(8, 0x79);
    Link link;
    link.SerialPort.SetOpener(test::RecordingOpener(line));
    link.SerialPort.DevicePath = "/dev/fake";
    ASSERT_EQ(link.OpenPort(), ResultOk);
    link.CurrentBootloaderInfo.Flags = test::AllCommands();
    link.Budget = WorkBudget{8000, 500};
    ASSERT_EQ(link.SetTimeouts(1000), ResultOk);
    line.Timeouts.clear();
    EXPECT_EQ(c.Run(link), ResultOk);
    EXPECT_EQ(line.Timeouts, c.Waits);
  }
}

}  // namespace
}  // namespace varnel
