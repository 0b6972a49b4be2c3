// The device tree: what the enumeration reads from the keys and how the rows mirror it.
#include <QSignalSpy>
#include <QStandardItemModel>

#include "DeskFixture.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "tokendesk/NameList.h"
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
