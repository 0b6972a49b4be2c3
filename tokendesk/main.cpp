#include <QApplication>

#include "tokendesk/DeskLook.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/SKFModule.h"

int main(int argc, char** argv) {
    // Every text of the tool is UTF-8; Qt 5 reads source texts as UTF-8.
    QApplication app(argc, argv);
    ApplyDeskLook(app);
    SetSkfModule(CSKFModule::Instance());
    auto* window = new MainWindow;
    window->setFixedSize(MainWindow::kWidth, MainWindow::kHeight);
    window->OnInitDialog();
    window->show();
    const int rc = app.exec();
    delete window;
    return rc;
}
