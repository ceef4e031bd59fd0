// Message boxes go through one replaceable function, so tests can read caption, text and icon.
#pragma once

#include <QWidget>
#include <functional>

#include "app/load_workflow.h"

namespace varnel {

using MessageBoxFunction = std::function<void(QWidget* owner, const MessageBoxRequest& request)>;

// A modal QMessageBox with a single OK button.
void ShowQtMessageBox(QWidget* owner, const MessageBoxRequest& request);

}  // namespace varnel
