// The About entry in the window's system menu, where the platform has one (Windows). Elsewhere
// AppendAboutEntry answers false and the dialog offers the entry in its context menu instead.
#pragma once

#include <QByteArray>
#include <QWidget>

namespace varnel {

// Appends a separator and the About entry (command 16) to the window's system menu.
bool AppendAboutEntry(QWidget* window, const char* text, int command);

// Whether a native message is the system-menu command `command` (low four bits ignored).
bool IsSystemCommand(const QByteArray& eventType, void* message, int command);

}  // namespace varnel
