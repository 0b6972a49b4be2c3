#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>

#include "tokendesk/DeskLook.h"

namespace {

// The tool's diagnostic lines are for people watching it run; the tests keep warnings only.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

// Leaks of the toolkit's platform start-up and of the system libraries it loads (D-Bus,
// fontconfig) are theirs: the leak check looks at this program's own allocations.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display the window is drawn off screen; a display (Xvfb) is used when asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ApplyDeskLook(app);
    return RUN_ALL_TESTS();
}
