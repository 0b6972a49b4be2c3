#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QModelIndex>
#include <QString>

#include "FakeSkf.h"
#include "TestCerts.h"
#include "tokendesk/DeskPrompts.h"

class MainWindow;
class QLabel;
class QStandardItemModel;
class QWidget;

// A window over the fake keys, with message boxes and the save question answered by the test.
class DeskTest : public ::testing::Test {
protected:
    struct Box {
        desk::BoxKind kind;
        QWidget* parent;
        QString title;
        QString text;
    };

    void SetUp() override;
    void TearDown() override;

    // Two keys: "/dev/sg1" ("KEY-A": application "APP1" with a container of three certificates,
    // one that cannot be opened and one without certificates; application "HIDDEN", whose
    // containers cannot be listed) and "/dev/sg2" ("KEY-B": "APP2" with one certificate).
    void AddStandardKeys();
    deskfake::Key KeyA() const;
    deskfake::Key KeyB() const;

    // Builds the window at its fixed size, runs its start-up and shows it.
    MainWindow& OpenWindow();
    void CloseWindow();
    QStandardItemModel* Model();
    // The row reached from the top by child positions, e.g. {0, 0, 0, 0}: key, application,
    // container, certificate.
    QModelIndex Row(std::initializer_list<int> path);
    QStringList RowTexts(const QModelIndex& parent = QModelIndex());
    // What a value label shows, whole: its tool tip when it cuts the text short, else its text.
    static QString Whole(const QLabel* label);
    // Presses a row with the mouse.
    void Press(const QModelIndex& index);
    // Processes events until `done` holds or the time runs out.
    static bool WaitFor(const std::function<bool()>& done, int ms = 5000);
    // Pulls a key out as a user does (gone from the fake keys, announced to the watcher) and
    // processes events until the window has dropped its rows and destroyed its device; false when
    // that does not happen in time.
    bool PullKey(const std::string& name);
    // Plugs a key in and processes events until the tree shows it; false when it does not in time.
    bool PlugKey(const deskfake::Key& key);
    static std::vector<unsigned char> ReadFile(const QString& path);

    deskfake::FakeSkf fake;
    std::vector<Box> boxes;
    std::vector<unsigned char> signCert = MakeTestCert("张三", "Test CA");
    std::vector<unsigned char> encCert = MakeTestCert("张三-enc", "Test CA");
    std::vector<unsigned char> caCert = MakeTestCert("Test CA", "Test CA");
    std::vector<unsigned char> otherCert = MakeTestCert("李四", "Other CA");
    std::unique_ptr<MainWindow> window;
};
