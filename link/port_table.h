// The port table: COMn names the n-th serial device of a stable list. The list is the paths in
// the environment variable VARNEL_PORTS (colon-separated) when it is set, otherwise the serial
// devices the system has, in the order documented in the README.
#pragma once

#include <string>
#include <vector>

namespace varnel {

// Fills `names` with "COM1", "COM2", … one per device of the table. False when the table cannot be
// read (the list is then empty).
bool ListSerialPorts(std::vector<std::string>& names);

// The device path behind port number n (1-based); empty when there is none.
std::string PortDevicePath(int portNumber);

// All device paths of the table, in order.
std::vector<std::string> PortTable();

}  // namespace varnel
