// The port object and the protocol library's port wrappers, on a recording line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/protocol.h"
#include "link_test_support.h"

namespace varnel {
namespace {

using test::Bytes;
using test::RecordingLine;
using Calls = std::vector<std::string>;

// Checks how the port object and the Link wrappers around it validate settings, open, set
// timeouts, transfer bytes and close, without real hardware. Most tests go through this rig: its
// opener hands the port a recording line that logs calls into Line, and a test then compares that
// log, the port's fields and the returned codes. A port has to be opened before timeouts or
// transfers work, and closed before it can be opened again. The last test swaps the recording line
// for the in-memory line driven by a scripted device.
struct PortRig {
  PortRig() {
    Link.SerialPort.SetOpener(test::RecordingOpener(Line));
    Link.SerialPort.DevicePath = "/dev/fake";
  }
  // Declared before Link because the opener and the line it creates keep a reference to this
  // state. Members are destroyed in reverse order, so Link and its open line go first.
  RecordingLine::State Line;
  varnel::Link Link;
};

struct BadSetting {
  int Port, Baud, DataBits, Parity;
  float StopBits;
};

TEST(PortSettings, OutOfRangeValuesAreRefusedAndNothingIsStored) {
  // Each row spoils one field of the valid set 3, 115200, 8, 2, 1.0, so a refusal can be traced to
  // that field alone.
  const BadSetting cases[] = {
      {256, 115200, 8, 2, 1.0f}, {0, 115200, 8, 2, 1.0f},  {3, 0, 8, 2, 1.0f},
      {3, 115200, 4, 2, 1.0f},   {3, 115200, 10, 2, 1.0f}, {3, 115200, 8, 3, 1.0f},
      {3, 115200, 8, -1, 1.0f},  {3, 115200, 8, 2, 0.5f},  {3, 115200, 8, 2, 2.5f}};
  for (const BadSetting& c : cases) {
    // A fresh Link per row lets the checks below compare with the defaults. The default port 1
    // appears in no row, so a port number stored before the refusal would show.
    Link link;
    EXPECT_EQ(link.SetPortSettings(c.Port, c.Baud, c.DataBits, c.Parity, c.StopBits),
              ResultBadSettings)
        << c.Port << " " << c.Baud << " " << c.DataBits << " " << c.Parity << " " << c.StopBits;
    EXPECT_EQ(link.SerialPort.PortNumber, 1);
    EXPECT_EQ(link.SerialPort.BaudRate, 115200);
    EXPECT_EQ(link.SerialPort.DataBits, 8);
    EXPECT_EQ(link.SerialPort.Parity, 2);
    EXPECT_EQ(link.SerialPort.StopBits, 1.0f);
  }
}

// A rate the driver rounded is kept within 3 % of the one asked; the cause names both.
TEST(PortRate, ADriverThatRoundsByMoreThanThreePercentIsRefused) {
  struct Case {
    int64_t Asked, Actual;
    bool Close;
  };
  // The limit itself is accepted: 1030000 is exactly 3 % above 1000000, and one baud more is
  // refused. 256000 against 250000 is 6000 off, about 2.3 %. A rate of 0 is refused on either
  // side, even when both values are equal.
  const Case cases[] = {
      {115200, 115200, true},   {256000, 250000, true},
      {1000000, 1030000, true}, {1000000, 1030001, false},
      {1000000, 969999, false}, {3000000, 2000000, false},
      {115200, 0, false},       {0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateCloseEnough(c.Asked, c.Actual), c.Close) << c.Asked << " " << c.Actual;
  }
  // The percentage is taken of the rate asked for: 1000000 / 3000000 gives 33.3 %.
  EXPECT_EQ(RateProblem(3000000, 2000000),
            "the driver set 2000000 baud for 3000000 (33.3 % off; more than 3 % is refused)");
}

TEST(PortSettings, ValidValuesAreStoredAndRefusedWhileOpen) {
  PortRig rig;
  // These two fields are not arguments of SetPortSettings. They are set first to show that storing
  // the other five leaves them alone.
  rig.Link.SerialPort.EchoMode = 1;
  rig.Link.SerialPort.ControlLines = 1;
  ASSERT_EQ(rig.Link.SetPortSettings(99, 9600, 7, 1, 1.5f), ResultOk);
  EXPECT_EQ(rig.Link.SerialPort.PortNumber, 99);
  EXPECT_EQ(rig.Link.SerialPort.BaudRate, 9600);
  EXPECT_EQ(rig.Link.SerialPort.DataBits, 7);
  EXPECT_EQ(rig.Link.SerialPort.Parity, 1);
  EXPECT_EQ(rig.Link.SerialPort.StopBits, 1.5f);
  EXPECT_EQ(rig.Link.SerialPort.EchoMode, 1);
  EXPECT_EQ(rig.Link.SerialPort.ControlLines, 1);

  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  // These values are valid in themselves, so only the open port can cause the refusal. The port
  // number must still be 99 afterwards.
  EXPECT_EQ(rig.Link.SetPortSettings(5, 115200, 8, 2, 1.0f), ResultPortAlreadyOpen);
  EXPECT_EQ(rig.Link.SerialPort.PortNumber, 99);
}

TEST(PortOpen, ConfiguresTheLineFromTheFieldsWithFiveSecondTimeouts) {
  PortRig rig;
  rig.Link.SerialPort.BaudRate = 57600;
  rig.Link.SerialPort.DataBits = 7;
  rig.Link.SerialPort.Parity = 1;
  rig.Link.SerialPort.StopBits = 2.0f;
  rig.Link.SerialPort.ControlLines = 1;
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  EXPECT_EQ(rig.Line.Opened, Calls{"/dev/fake"});
  // One entry means that opening sets the timeouts once, with 5000 ms.
  EXPECT_EQ(rig.Line.Timeouts, std::vector<uint32_t>{5000});
  EXPECT_EQ(rig.Link.SerialPort.Timeouts.ReadIntervalTimeout, 5000u);
  EXPECT_EQ(rig.Link.SerialPort.Timeouts.WriteTotalTimeoutConstant, 5000u);
  EXPECT_EQ(rig.Line.Settings.BaudRate, 57600);
  EXPECT_EQ(rig.Line.Settings.DataBits, 7);
  EXPECT_EQ(rig.Line.Settings.Parity, 1);
  EXPECT_EQ(rig.Line.Settings.StopBits, 2.0f);
  EXPECT_TRUE(rig.Line.Settings.ControlLines);
  EXPECT_EQ(rig.Link.SerialPort.IsOpen, 1);

  // Only the value 1 means ON.
  PortRig other;
  other.Link.SerialPort.ControlLines = 2;
  ASSERT_EQ(other.Link.OpenPort(), ResultOk);
  EXPECT_FALSE(other.Line.Settings.ControlLines);
}

TEST(PortOpen, InvalidFieldsOpenNothing) {
  struct Case {
    int32_t Port, Baud, Bits, Parity;
    float Stop;
    const char* Path;
  };
  const Case cases[] = {{0, 115200, 8, 2, 1.0f, ""},    {1000, 115200, 8, 2, 1.0f, ""},
                        {1, 0, 8, 2, 1.0f, "/x"},       {1, 115200, 4, 2, 1.0f, "/x"},
                        {1, 115200, 10, 2, 1.0f, "/x"}, {1, 115200, 8, 3, 1.0f, "/x"},
                        {1, 115200, 8, 2, 0.9f, "/x"},  {1, 115200, 8, 2, 2.1f, "/x"}};
  for (const Case& c : cases) {
    RecordingLine::State line;
    CRS232 port;
    port.SetOpener(test::RecordingOpener(line));
    // The fields are written directly, bypassing SetPortSettings, so Open has to check them
    // itself.
    port.PortNumber = c.Port;
    port.BaudRate = c.Baud;
    port.DataBits = c.Bits;
    port.Parity = c.Parity;
    port.StopBits = c.Stop;
    port.DevicePath = c.Path;
    EXPECT_FALSE(port.Open()) << c.Port << " " << c.Baud << " " << c.Bits;
    EXPECT_EQ(port.IsOpen, 0);
    // The recording opener logs its path before it creates a line, so an empty log shows that the
    // refusal came before the opener was called.
    EXPECT_TRUE(line.Opened.empty());
  }
}

#ifndef _WIN32  // the POSIX port table comes from VARNEL_PORTS; Windows: port_table_win32_test
TEST(PortOpen, PortNumberNamesTheEntryOfThePortTable) {
  ASSERT_EQ(setenv("VARNEL_PORTS", "/dev/first:/dev/second", 1), 0);
  RecordingLine::State line;
  CRS232 port;
  port.SetOpener(test::RecordingOpener(line));
  // Entries are separated by colons and counted from 1, so port 2 is /dev/second.
  port.PortNumber = 2;
  EXPECT_TRUE(port.Open());
  port.Close();
  port.PortNumber = 3;  // valid number, no such entry
  EXPECT_FALSE(port.Open());
  port.PortNumber = 1;
  port.DevicePath = "/dev/direct";  // a path given directly wins
  EXPECT_TRUE(port.Open());
  port.Close();
  port.DevicePath = "COM2";  // no '/': not a path, the port number decides
  EXPECT_TRUE(port.Open());
  // Three entries for four Open calls: the attempt with port 3 never reached the opener.
  EXPECT_EQ(line.Opened, (Calls{"/dev/second", "/dev/direct", "/dev/first"}));
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("VARNEL_PORTS");
}
#endif

TEST(PortOpen, RefusedConfigurationLeavesThePortOpenUntilClosed) {
  PortRig rig;
  rig.Line.ConfigureOk = false;
  EXPECT_EQ(rig.Link.OpenPort(), ResultPortOpenFailed);
  // A failed OpenPort can still leave the port held. The caller has to call ClosePort before
  // trying again, or the next OpenPort reports the port as already open.
  EXPECT_EQ(rig.Link.SerialPort.IsOpen, 1);
  EXPECT_NE(rig.Link.SerialPort.Handle, nullptr);
  EXPECT_EQ(rig.Link.OpenPort(), ResultPortAlreadyOpen);
  EXPECT_EQ(rig.Line.Opened.size(), 1u);
  EXPECT_EQ(rig.Link.ClosePort(), ResultOk);
  EXPECT_EQ(rig.Link.SerialPort.Handle, nullptr);
  EXPECT_EQ(rig.Link.ClosePort(), ResultPortClosed);
}

TEST(PortOpen, AnOpenerThatFindsNoDeviceLeavesThePortClosed) {
  Link link;
  // A null line stands for a device that was not found. Unlike a refused configuration, it leaves
  // nothing to close.
  link.SerialPort.SetOpener(
      [](const std::string&, std::string&) { return std::unique_ptr<SerialSystem>(); });
  link.SerialPort.DevicePath = "/dev/none";
  EXPECT_EQ(link.OpenPort(), ResultPortOpenFailed);
  EXPECT_EQ(link.SerialPort.IsOpen, 0);
  EXPECT_EQ(link.ClosePort(), ResultPortClosed);
}

TEST(PortTimeouts, AllFiveFieldsTakeTheValue) {
  PortRig rig;
  EXPECT_EQ(rig.Link.SetTimeouts(1000), ResultPortClosed);
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  EXPECT_EQ(rig.Link.SetTimeouts(1234), ResultOk);
  const CommTimeouts& t = rig.Link.SerialPort.Timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 1234u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1234u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1234u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1234u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1234u);
  // The 5000 comes from opening. The 1000 asked for while the port was closed is absent, so it
  // never reached the line.
  EXPECT_EQ(rig.Line.Timeouts, (std::vector<uint32_t>{5000, 1234}));
}

TEST(PortTransfer, EchoModeReadsByteByByteAndSendsEachBack) {
  PortRig rig;
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  // Opening logs its own "C" for the configuration, which would otherwise precede the transfer
  // calls compared below.
  rig.Line.Calls.clear();
  rig.Link.SerialPort.EchoMode = 1;
  rig.Line.Incoming = {0x10, 0x20, 0x30};
  uint8_t buffer[3] = {};
  EXPECT_EQ(rig.Link.SerialPort.Read(buffer, 3), 3);
  EXPECT_EQ(rig.Line.Calls, (Calls{"R1", "W1", "R1", "W1", "R1", "W1"}));
  EXPECT_EQ(rig.Line.Written, test::Hex("10 20 30"));
  EXPECT_EQ(Bytes(buffer, buffer + 3), test::Hex("10 20 30"));

  // ECHO sends in one piece.
  rig.Line.Calls.clear();
  EXPECT_EQ(rig.Link.SerialPort.Write(buffer, 3), 3);
  EXPECT_EQ(rig.Line.Calls, Calls{"W3"});
}

TEST(PortTransfer, ListenModeSendsByteByByteTakingEachEchoBack) {
  PortRig rig;
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  rig.Line.Calls.clear();
  rig.Link.SerialPort.EchoMode = 2;
  // The echoes differ from the bytes sent on purpose: Write still returns 3, so it takes each echo
  // without comparing it.
  rig.Line.Incoming = {0xA1, 0xA2, 0xA3};
  uint8_t buffer[3] = {1, 2, 3};
  EXPECT_EQ(rig.Link.SerialPort.Write(buffer, 3), 3);
  EXPECT_EQ(rig.Line.Calls, (Calls{"W1", "R1", "W1", "R1", "W1", "R1"}));
  EXPECT_EQ(rig.Line.Written, test::Hex("01 02 03"));
  EXPECT_TRUE(rig.Line.Incoming.empty());                       // every echo was taken
  EXPECT_EQ(Bytes(buffer, buffer + 3), test::Hex("01 02 03"));  // a const buffer is not written

  rig.Line.Calls.clear();
  rig.Line.Incoming = {9, 9};
  EXPECT_EQ(rig.Link.SerialPort.Read(buffer, 2), 2);
  // In this mode only sending goes byte by byte; a read stays one call for the whole count.
  EXPECT_EQ(rig.Line.Calls, Calls{"R2"});
}

TEST(PortTransfer, AMissingByteEndsAByteByByteTransferWithTheCountReallyMoved) {
  PortRig rig;
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  rig.Link.SerialPort.EchoMode = 1;
  rig.Line.Incoming = {0x10};
  uint8_t buffer[3] = {};
  // The first byte arrives and the next read returns nothing, so the transfer stops at 1 instead
  // of failing.
  EXPECT_EQ(rig.Link.SerialPort.Read(buffer, 3), 1);

  rig.Link.SerialPort.EchoMode = 2;
  rig.Line.Incoming = {0x55};  // the second byte is not heard back
  // The count covers only bytes whose echo came back.
  EXPECT_EQ(rig.Link.SerialPort.Write(buffer, 3), 1);

  rig.Line.ReadFails = true;
  // The line still accepts writes here. The -1 comes from reading the echo, and a line error is
  // reported as -1, not as a short count.
  EXPECT_EQ(rig.Link.SerialPort.Write(buffer, 3), -1);
  rig.Link.SerialPort.EchoMode = 1;
  EXPECT_EQ(rig.Link.SerialPort.Read(buffer, 3), -1);
}

TEST(PortTransfer, UnknownEchoModeFailsReadsButSendsNormally) {
  PortRig rig;
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  rig.Line.Calls.clear();
  rig.Link.SerialPort.EchoMode = 3;
  rig.Line.Incoming = {1, 2, 3};
  uint8_t buffer[3] = {7, 8, 9};
  EXPECT_EQ(rig.Link.SerialPort.Read(buffer, 3), -1);
  EXPECT_EQ(rig.Link.SerialPort.Write(buffer, 3), 3);
  // No "R" entry appears, so the read was refused before it touched the line.
  EXPECT_EQ(rig.Line.Calls, Calls{"W3"});
}

TEST(PortTransfer, NullBufferMovesNothingAndClosedPortFails) {
  PortRig rig;
  uint8_t b = 0;
  EXPECT_EQ(rig.Link.SerialPort.Read(&b, 1), -1);
  EXPECT_EQ(rig.Link.SerialPort.Write(&b, 1), -1);
  EXPECT_FALSE(rig.Link.SerialPort.EscapeRts(true));
  ASSERT_EQ(rig.Link.OpenPort(), ResultOk);
  rig.Line.Calls.clear();
  // A null buffer gives 0, whereas a closed port gives -1, so callers can tell the two apart.
  EXPECT_EQ(rig.Link.SerialPort.Read(nullptr, 4), 0);
  EXPECT_EQ(rig.Link.SerialPort.Write(nullptr, 4), 0);
  EXPECT_TRUE(rig.Line.Calls.empty());
  EXPECT_TRUE(rig.Link.SerialPort.EscapeRts(true));
  EXPECT_TRUE(rig.Link.SerialPort.EscapeDtr(false));
}

TEST(MemoryLine, ReadReturnsWhatIsPendingAtOnceAndPassesControlLines) {
  // A turn with no host bytes is played in the device's constructor, so both bytes are pending
  // before the port opens.
  test::ScriptedDevice device({{{}, test::Hex("01 02")}});
  CRS232 port;
  port.SetOpener(MemorySerialOpener(device));
  port.DevicePath = "/memory";
  port.ControlLines = 1;
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(device.Lines, (Calls{"RTS+", "DTR+"}));
  uint8_t buffer[4] = {};
  EXPECT_EQ(port.Read(buffer, 4), 2);
  // Once the pending bytes are gone, a read returns 0, which is not an error.
  EXPECT_EQ(port.Read(buffer, 4), 0);
  const uint8_t out[3] = {5, 6, 7};
  EXPECT_EQ(port.Write(out, 3), 3);
  EXPECT_EQ(device.Received, test::Hex("05 06 07"));
  EXPECT_TRUE(port.EscapeRts(false));
  EXPECT_TRUE(port.EscapeDtr(true));
  EXPECT_EQ(device.Lines, (Calls{"RTS+", "DTR+", "RTS-", "DTR+"}));

  test::ScriptedDevice quiet({});
  CRS232 off;
  off.SetOpener(MemorySerialOpener(quiet));
  off.DevicePath = "/memory";
  ASSERT_TRUE(off.Open());
  // With ControlLines left at its default, opening lowers both lines explicitly instead of leaving
  // them untouched.
  EXPECT_EQ(quiet.Lines, (Calls{"RTS-", "DTR-"}));
}

}  // namespace
}  // namespace varnel
