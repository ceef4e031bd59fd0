// Windows: the About entry goes into the window's system menu; WM_SYSCOMMAND brings it back.
#include <windows.h>

#include <string>

#include "app/system_menu.h"

namespace varnel {

bool AppendAboutEntry(QWidget* window, const char* text, int command) {
  HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE);
  if (menu == nullptr || text == nullptr || *text == '\0') {
    return false;
  }
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(command), text);
  return true;
}

bool IsSystemCommand(const QByteArray& eventType, void* message, int command) {
  if (eventType != "windows_generic_MSG" || message == nullptr) {
    return false;
  }
  const MSG* msg = static_cast<const MSG*>(message);
  return msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == static_cast<WPARAM>(command);
}

}  // namespace varnel
