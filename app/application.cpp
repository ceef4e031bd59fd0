#include "app/application.h"

#include "app/main_dialog.h"
#include "link/port_table.h"

namespace varnel {

CVarnelFlashLoaderApp::CVarnelFlashLoaderApp(int& argc, char** argv)
    : qt_(argc, argv), argv0_(argc > 0 && argv[0] != nullptr ? argv[0] : "") {
  // The application's settings key; the program stores no settings under it.
  QCoreApplication::setOrganizationName(QStringLiteral("Quendal"));
  QCoreApplication::setApplicationName(QStringLiteral("VarnelFlashLoader"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
}

int CVarnelFlashLoaderApp::InitInstance() {
  DialogServices services;
  services.ListPorts = [](std::vector<std::string>& names) { return ListSerialPorts(names); };
  services.RunLoader = [this](LoaderHost& host, const std::vector<std::string>& words) {
    const int result = RunLoader(state_, host, words);
    return RunResult{result, state_.LastErrorText(), state_.LastError.Cause};
  };
  services.ExecutablePath = QCoreApplication::applicationFilePath().toStdString();
  services.Argv0 = argv0_;
  services.ProgramFolder = QCoreApplication::applicationDirPath().toStdString();

  CVarnelFlashLoaderDlg dialog(std::move(services));
  dialog.exec();
  return 0;
}

}  // namespace varnel
