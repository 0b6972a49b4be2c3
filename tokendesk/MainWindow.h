#pragma once
#include <memory>

#include <QMainWindow>
#include <QModelIndex>

#include "include/skf_records.h"

namespace Ui {
class MainWindow;
}
class CHotPlugWatcher;
class CUITreeCtrl;
class ModifyPasswordDialog;
class QLabel;
class QStandardItemModel;

// The tool's one window: banner, key tree, device or certificate information, the buttons and
// the status bar. The hot-plug watchers run from OnInitDialog() until the window closes.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 582;
    static constexpr int kHeight = 438;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Status bar, first enumeration, hot-plug threads and the first tree.
    void OnInitDialog();
    void CreateStatusBar();
    // Starts the hot-plug threads; 0.
    int ThreadStart();
    // Stops and joins the hot-plug threads (also on close and destruction).
    void ThreadStop();

    void UpdateInfo();
    void UpdateDeviceInfo(bool show);
    void UpdateCertInfo(bool show);
    void OnDeviceRefreshed();
    void TreeSelectItem();
    // Changes the selected application's user PIN and reports the result; PINs as UTF-8.
    void ModifyPassword(const QString& oldPin, const QString& newPin);

    CUITreeCtrl* TreeView() const { return m_pTreeView; }
    Ui::MainWindow* Form() const { return ui; }
    QLabel* DeviceStatusLabel() const { return m_pLabelDevice; }
    QLabel* SerialStatusLabel() const { return m_pLabelSerial; }

public slots:
    void UpdateStatus();
    void UpdateTreeView();

private slots:
    void on_treeView_pressed(QModelIndex index);
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::MainWindow* ui;
    CUITreeCtrl* m_pTreeView = nullptr;
    QStandardItemModel* m_pModel = nullptr;
    QLabel* m_pLabelMaker = nullptr;
    QLabel* m_pLabelDevice = nullptr;
    QLabel* m_pLabelSerial = nullptr;
    ModifyPasswordDialog* m_pModifyDialog = nullptr;
    std::unique_ptr<CHotPlugWatcher> m_watcher;
};

// The result text of a PIN change: success, wrong PIN with the tries left, locked, or another
// failure with its code.
QString ChangePinResultText(ULONG result, ULONG retryCount);
