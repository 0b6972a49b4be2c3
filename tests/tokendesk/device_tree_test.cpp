// The device tree: what the enumeration reads from the keys and how the rows mirror it.
#include <thread>

#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/NameList.h"
#include "tokendesk/UITreeCtrl.h"
#include "ui_MainWindow.h"
#include "util/ErrorCodes.h"

namespace {

using DeviceTreeTest = DeskTest;

TEST_F(DeviceTreeTest, ListsKeysApplicationsContainersAndCertificates) {
    AddStandardKeys();
    OpenWindow();

    EXPECT_EQ(RowTexts(), (QStringList{"KEY-A", "KEY-B"}));
    // The application whose containers cannot be listed is left out, and so is the container
    // that cannot be opened; the container without certificates stays, with no rows.
    EXPECT_EQ(RowTexts(Row({0})), QStringList{"APP1"});
    EXPECT_EQ(RowTexts(Row({0, 0})), (QStringList{"CON1", "CON2"}));
    EXPECT_EQ(RowTexts(Row({0, 0, 0})), (QStringList{"张三", "张三-enc", "Test CA"}));
    EXPECT_EQ(Model()->rowCount(Row({0, 0, 1})), 0);
    EXPECT_EQ(RowTexts(Row({1, 0, 0})), QStringList{"李四"});
    // Every connection, application and container opened by the reading was closed again.
    EXPECT_EQ(fake.OpenHandles(), 0u);
    // Nothing is selected but the first row, made current by the first refresh.
    EXPECT_EQ(g_global.m_pCurDevice, g_global.GetInstance(size_t{0}));
    EXPECT_EQ(g_global.m_pCurApplication, nullptr);
}

// The tree is narrower than long names: a row cut short loses the middle of its text, so that two
// names that differ only at their end (a signing and an encryption certificate) still look
// different, and every row shows its whole text as its tool tip.
TEST_F(DeviceTreeTest, RowsCutShortKeepTheirEndsAndShowTheWholeTextAsToolTip) {
    const std::string subject = "sg59_zqw_shuikong certificate of the key holder, ";
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", "KEY-A");
    key.apps.push_back({"APP",
                        false,
                        {{"C", false, MakeTestCert(subject + "sign", "CA"), MakeTestCert(subject + "enc", "CA"), {}}},
                        "12345678",
                        6});
    fake.AddKey(key);
    OpenWindow();
    Press(Row({0, 0, 0}));
    const QModelIndex sign = Row({0, 0, 0, 0}), enc = Row({0, 0, 0, 1});
    ASSERT_EQ(RowTexts(Row({0, 0, 0})),
              QStringList({QString::fromStdString(subject + "sign"), QString::fromStdString(subject + "enc")}));
    for (const QModelIndex& row : {Row({0}), Row({0, 0}), Row({0, 0, 0}), sign, enc}) {
        EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), row.data().toString());
    }

    // The two certificate rows as the tree draws them: each too long for the tree, and drawn
    // differently.
    QTreeView* view = window->TreeView();
    const QRect signRect = view->visualRect(sign), encRect = view->visualRect(enc);
    ASSERT_EQ(signRect.size(), encRect.size());
    EXPECT_GT(view->fontMetrics().horizontalAdvance(sign.data().toString()), view->viewport()->width() - signRect.x());
    const QImage drawn = view->viewport()->grab().toImage();
    EXPECT_NE(drawn.copy(signRect), drawn.copy(encRect));
}

TEST_F(DeviceTreeTest, NoKeyGivesAnEmptyTreeAndNoSelection) {
    OpenWindow();
    EXPECT_EQ(Model()->rowCount(), 0);
    EXPECT_EQ(g_global.GetDevCount(), 0u);
    EXPECT_EQ(g_global.m_pCurDevice, nullptr);
    EXPECT_EQ(g_global.m_pCurApplication, nullptr);
    EXPECT_EQ(g_global.m_pCurContainer, nullptr);
    EXPECT_EQ(g_global.m_pCurCert, nullptr);
}

TEST_F(DeviceTreeTest, KeysThatCannotBeReadStayListedAsUnformatted) {
    deskfake::Key noInfo = deskfake::MakeKey("/dev/sg1", "LOST");
    noInfo.infoFails = true;
    noInfo.apps.push_back({"APP", false, {}, "12345678", 6});
    deskfake::Key noConnect = deskfake::MakeKey("/dev/sg2", "GONE");
    noConnect.connectFails = true;
    fake.AddKey(noInfo);
    fake.AddKey(noConnect);
    OpenWindow();

    EXPECT_EQ(RowTexts(), (QStringList{"未格式化的设备 !!", "未格式化的设备 !!"}));
    EXPECT_EQ(Model()->rowCount(Row({0})), 0);  // no applications read without the information
}

// The probe reads the applications over the connection it holds: a key that takes one connection
// at a time shows them all the same.
TEST_F(DeviceTreeTest, TheProbeReadsTheApplicationsOverItsOwnConnection) {
    AddStandardKeys();
    fake.RemoveKey("/dev/sg2");
    deskfake::Key key = deskfake::MakeKey("/dev/sg2", "KEY-B");
    key.apps.push_back({"APP2", false, {{"CON", false, otherCert, {}, {}}}, "12345678", 6});
    key.oneConnectionAtATime = true;
    fake.AddKey(key);
    OpenWindow();

    EXPECT_EQ(RowTexts(), (QStringList{"KEY-A", "KEY-B"}));
    EXPECT_EQ(RowTexts(Row({1})), QStringList{"APP2"});
    EXPECT_EQ(RowTexts(Row({1, 0, 0})), QStringList{"李四"});
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

// A key whose application list cannot be read is listed without applications (its label and
// information still show), also when an earlier reading found some, and the list's failure is
// returned to the caller that asks for it.
TEST_F(DeviceTreeTest, ApplicationsThatCannotBeListedLeaveNoneBehind) {
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", "KEY-A");
    key.apps.push_back({"APP", false, {{"CON", false, signCert, {}, {}}}, "12345678", 6});
    fake.AddKey(key);
    CDevice device("/dev/sg1");
    ASSERT_EQ(device.OnInsert(), 0u);
    ASSERT_EQ(device.Applications().Applications().size(), 1u);

    fake.RemoveKey("/dev/sg1");
    key.enumApplicationsFails = true;
    fake.AddKey(key);
    EXPECT_EQ(device.OnInsert(), 0u);
    EXPECT_TRUE(device.Applications().Applications().empty());
    CApplicationControl apps;
    EXPECT_EQ(apps.EnumApplication(std::string("/dev/sg1")), static_cast<ULONG>(SAR_FAIL));
    EXPECT_TRUE(apps.Applications().empty());
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

// The watcher lists a probed key while a refresh runs, after the refresh emptied the list and
// before it enumerates the keys again: the refresh reads that key again, and its rows show each
// application once.
TEST_F(DeviceTreeTest, AKeyListedWhileARefreshRunsShowsEachApplicationOnce) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    bool listed = false;
    fake.SetEnumDevHook([&] {
        if (listed) return;
        listed = true;
        // A consumer thread's insertion; its announcement reaches the window after the refresh.
        std::thread consumer([] {
            auto device = std::make_unique<CDevice>("/dev/sg1");
            if (device->OnInsert() == 0) g_global.InsertDevice(std::move(device));
        });
        consumer.join();
    });
    w.Form()->pushButton->click();
    fake.SetEnumDevHook({});
    ASSERT_TRUE(listed);

    EXPECT_EQ(RowTexts(), (QStringList{"KEY-A", "KEY-B"}));
    EXPECT_EQ(RowTexts(Row({0})), QStringList{"APP1"});
    EXPECT_EQ(RowTexts(Row({0, 0})), (QStringList{"CON1", "CON2"}));
    EXPECT_EQ(RowTexts(Row({1})), QStringList{"APP2"});
    // The announcement, handled late, changes nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(RowTexts(Row({0})), QStringList{"APP1"});
}

TEST_F(DeviceTreeTest, NameListsAreReadWithinTheirSize) {
    struct Case {
        std::string bytes;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {std::string(1, '\0'), {}},
        {std::string("a\0bc\0\0", 6), {"a", "bc"}},
        {std::string("a\0bc", 4), {"a", "bc"}},  // no closing NUL: the size ends the last name
        {std::string("ab\0\0cd\0\0", 8), {"ab"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNameList(c.bytes.data(), c.bytes.size()), c.names) << c.bytes;
}

TEST_F(DeviceTreeTest, InsertingAListedNameReplacesTheDeviceAndRetiresTheOld) {
    AddStandardKeys();
    OpenWindow();
    CDevice* old = g_global.GetInstance(std::string("/dev/sg1"));
    ASSERT_NE(old, nullptr);

    auto fresh = std::make_unique<CDevice>("/dev/sg1");
    CDevice* freshPtr = fresh.get();
    ASSERT_EQ(fresh->OnInsert(), 0u);
    g_global.InsertDevice(std::move(fresh));  // on the GUI thread the refresh runs at once

    EXPECT_EQ(g_global.GetDevCount(), 2u);
    EXPECT_EQ(g_global.GetInstance(std::string("/dev/sg1")), freshPtr);
    EXPECT_EQ(RowTexts(), (QStringList{"KEY-B", "KEY-A"}));
    EXPECT_EQ(g_global.RetiredCount(), 0u);  // released by that refresh
}

TEST_F(DeviceTreeTest, RemovingAnUnlistedNameOnlyAnnouncesTheChange) {
    AddStandardKeys();
    OpenWindow();
    QSignalSpy spy(&g_global, &CDeviceControl::UpdateTree_device);
    EXPECT_FALSE(g_global.RemoveDevice("/dev/sdb"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(RowTexts(), (QStringList{"KEY-A", "KEY-B"}));
}

TEST_F(DeviceTreeTest, PinChangeOfAnApplicationNotInTheTreeIsRefused) {
    AddStandardKeys();
    OpenWindow();
    CDevice* device = g_global.GetInstance(std::string("/dev/sg1"));
    ASSERT_NE(device, nullptr);
    ULONG retry = 0;
    EXPECT_EQ(device->ChangePIN("HIDDEN", "12345678", "87654321", &retry), kAppNotInModel);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

}  // namespace
