#include "tokendesk/MainWindow.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>

#include "tokendesk/DeskPrompts.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/HotPlugWatcher.h"
#include "tokendesk/ModifyPasswordDialog.h"
#include "tokendesk/UITreeCtrl.h"
#include "ui_MainWindow.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

struct Selection {
    CDevice* device = nullptr;
    CApplication* application = nullptr;
    CContainer* container = nullptr;
    Crypt_Cert* cert = nullptr;
};

// The nodes on the path from `index` up to the root, one of each class.
Selection SelectionAt(QModelIndex index) {
    Selection found;
    for (; index.isValid(); index = index.parent()) {
        IObjTree* node = NodeOf(index);
        if (auto* device = dynamic_cast<CDevice*>(node)) found.device = device;
        if (auto* application = dynamic_cast<CApplication*>(node)) found.application = application;
        if (auto* container = dynamic_cast<CContainer*>(node)) found.container = container;
        if (auto* cert = dynamic_cast<Crypt_Cert*>(node)) found.cert = cert;
    }
    return found;
}

// True when the selected device is the one of that serial and the selected application has that
// name. (The selection always names live nodes: every refresh derives it from the rows before
// any device is destroyed.)
bool SelectionIs(uint64_t deviceSerial, const std::string& appName) {
    const CDevice* device = g_global.m_pCurDevice;
    const CApplication* application = g_global.m_pCurApplication;
    return device && application && device->Serial() == deviceSerial && application->GetName() == appName;
}

void Select(const Selection& s) {
    g_global.m_pCurDevice = s.device;
    g_global.m_pCurApplication = s.application;
    g_global.m_pCurContainer = s.container;
    g_global.m_pCurCert = s.cert;
}

QLabel* StatusLabel(QWidget* parent, const QString& text, int width) {
    auto* label = new QLabel(text, parent);
    label->setFrameStyle(QFrame::NoFrame | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setFixedSize(width, 22);
    return label;
}

// The width a value label shows its text in: a label of fixed size (the status bar's) has its
// own; the panel's value labels fill the fixed-width box whose layout stacks them.
int TextWidth(const QLabel* label) {
    int width = label->maximumWidth();
    const QWidget* box = label->parentWidget();
    if (label->minimumWidth() != width && box) {
        const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
        width = box->width() - margins.left() - margins.right();
    }
    return width - 2 * (label->frameWidth() + label->margin());
}

// Shows `text` in a label of fixed width: a text too long for it ends in an ellipsis, and the
// label's tool tip then shows it whole.
void SetFittedText(QLabel* label, const QString& text) {
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, TextWidth(label));
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

QString Version(const VERSION& v) { return QStringLiteral("%1.%2").arg(v.major).arg(v.minor); }

// The PIN as NUL-terminated UTF-8 in a buffer that wipes itself.
SecureBytes Utf8Pin(const QString& pin) {
    QByteArray bytes = pin.toUtf8();
    SecureBytes out(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    const uint8_t nul = 0;
    out.append(&nul, 1);
    SecureWipe(bytes.data(), static_cast<size_t>(bytes.size()));
    return out;
}

}  // namespace

QString ChangePinResultText(ULONG result, ULONG retryCount) {
    if (result == SAR_OK) return MainWindow::tr("密码修改成功");
    if (result == SAR_PIN_INCORRECT && retryCount == 1) {
        return MainWindow::tr("您还有最后一次尝试机会，再次输入错误会导致您的Zarvo被锁定！");
    }
    if (result == SAR_PIN_INCORRECT && retryCount >= 2) {
        return MainWindow::tr("您输入的原用户密码错误请重新输入,您还可以尝试") + QString::number(retryCount) +
               MainWindow::tr("次机会！");
    }
    if (result == SAR_PIN_INCORRECT || result == SAR_PIN_LOCKED) return MainWindow::tr("设备已经锁定");
    return MainWindow::tr("修改密码失败，错误码：") + QStringLiteral("0x%1").arg(result, 8, 16, QLatin1Char('0'));
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_watcher(std::make_unique<CHotPlugWatcher>(g_global)) {
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/resources/vortan.ico")));
    m_pTreeView = ui->treeView;
    m_pModel = new QStandardItemModel(m_pTreeView);
    m_pTreeView->setModel(m_pModel);
    m_pTreeView->setHeaderHidden(true);
    // Names too long for the tree lose their middle: the signing and the encryption certificate of
    // one subject usually differ at the end of their names.
    m_pTreeView->setTextElideMode(Qt::ElideMiddle);
    connect(m_pTreeView, &CUITreeCtrl::UpdateTree, this, &MainWindow::UpdateTreeView);
    connect(&g_global, &CDeviceControl::UpdateTree_device, this, &MainWindow::UpdateTreeView);
    m_pTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

MainWindow::~MainWindow() {
    ThreadStop();
    delete ui;
}

void MainWindow::OnInitDialog() {
    CreateStatusBar();
    g_global.Init();
    ThreadStart();
    m_pTreeView->OnInit();
}

void MainWindow::CreateStatusBar() {
    auto separator = [this] {
        auto* button = new QPushButton(ui->statusBar);
        button->setFixedSize(1, 22);
        return button;
    };
    m_pLabelMaker = StatusLabel(ui->statusBar, tr("Vortan"), 100);
    m_pLabelDevice = StatusLabel(ui->statusBar, tr("当前设备："), 241);
    m_pLabelSerial = StatusLabel(ui->statusBar, tr("SN："), 241);
    ui->statusBar->addWidget(m_pLabelMaker, 0);
    ui->statusBar->addWidget(separator(), 0);
    ui->statusBar->addWidget(m_pLabelDevice, 0);
    ui->statusBar->addWidget(separator(), 0);
    ui->statusBar->addWidget(m_pLabelSerial, 0);
}

int MainWindow::ThreadStart() {
    m_watcher->ThreadStart();
    return 0;
}

void MainWindow::ThreadStop() { m_watcher->Stop(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    ThreadStop();
    QMainWindow::closeEvent(event);
}

void MainWindow::UpdateStatus() {
    if (m_pLabelDevice && m_pLabelSerial) {
        CDevice* device = g_global.m_pCurDevice;
        if (device) {
            SetFittedText(m_pLabelDevice, tr("当前设备：") + device->GetLabel());
            DEVINFO info;
            std::memset(&info, 0, sizeof info);
            device->GetTokenInfo(&info);
            SetFittedText(m_pLabelSerial, tr("SN：") + FromKeyText(info.SerialNumber, sizeof info.SerialNumber));
        } else {
            SetFittedText(m_pLabelDevice, tr("当前设备："));
            SetFittedText(m_pLabelSerial, tr("SN："));
        }
    }
    UpdateInfo();
}

void MainWindow::UpdateInfo() {
    if (Crypt_Cert* cert = g_global.m_pCurCert) {
        UpdateDeviceInfo(false);
        UpdateCertInfo(true);
        SetFittedText(ui->label_18, cert->GetProviderName());
        SetFittedText(ui->label_19, cert->GetSubjectName());
        SetFittedText(ui->label_20, FormatCertTime(cert->GetNotBeforeTime()));
        SetFittedText(ui->label_21, FormatCertTime(cert->GetNotAfterTime()));
    } else if (CDevice* device = g_global.m_pCurDevice) {
        UpdateCertInfo(false);
        UpdateDeviceInfo(true);
        DEVINFO info;
        std::memset(&info, 0, sizeof info);
        device->GetTokenInfo(&info);
        SetFittedText(ui->label_3, FromKeyText(info.Label, sizeof info.Label));
        SetFittedText(ui->label_5, QString::number(info.TotalSpace) + QStringLiteral("B"));
        SetFittedText(ui->label_7, QString::number(info.FreeSpace) + QStringLiteral("B"));
        SetFittedText(ui->label_9, FromKeyText(info.Issuer, sizeof info.Issuer));
        SetFittedText(ui->label_11, Version(info.HWVersion));
        SetFittedText(ui->label_13, Version(info.FirmwareVersion));
    } else {
        UpdateDeviceInfo(false);
        UpdateCertInfo(false);
    }
}

void MainWindow::UpdateDeviceInfo(bool show) {
    if (show) ui->groupBox_2->setTitle(tr("设备信息"));
    for (QLabel* label : {ui->label_2, ui->label_3, ui->label_4, ui->label_5, ui->label_6, ui->label_7, ui->label_8,
                          ui->label_9, ui->label_10, ui->label_11, ui->label_12, ui->label_13}) {
        label->setVisible(show);
    }
}

void MainWindow::UpdateCertInfo(bool show) {
    if (show) ui->groupBox_2->setTitle(tr("证书信息"));
    for (QLabel* label : {ui->label_14, ui->label_15, ui->label_16, ui->label_17, ui->label_18, ui->label_19,
                          ui->label_20, ui->label_21}) {
        label->setVisible(show);
    }
}

void MainWindow::OnDeviceRefreshed() {
    g_global.ClearCertTree(m_pTreeView);
    Select(Selection{});
    g_global.Exit();
    g_global.Init();
    g_global.UpdateTree();
}

void MainWindow::UpdateTreeView() {
    // Only the devices retired before the rows are brought in line are released here: the rows
    // and the selection no longer refer to them afterwards. A device that a consumer thread
    // retires while this runs may keep its row, and be the selected one, until the next refresh,
    // which its retirement announces.
    std::vector<std::unique_ptr<CDevice>> retired = g_global.TakeRetired();
    g_global.DisplayCertTree(m_pTreeView);
    TreeSelectItem();
    for (auto& device : retired) device->OnRemove();
    retired.clear();
    UpdateStatus();
}

void MainWindow::TreeSelectItem() {
    const QModelIndex current = m_pTreeView->currentIndex();
    if (!current.isValid()) {
        qDebug("Select First Node!");
        const QModelIndex first = m_pModel->index(0, 0);
        m_pTreeView->setCurrentIndex(first);
        on_treeView_pressed(first);
        return;
    }
    Select(SelectionAt(current));
}

void MainWindow::on_treeView_pressed(QModelIndex index) {
    if (g_global.IsBusy()) return;
    Select(SelectionAt(index));
    UpdateStatus();
}

void MainWindow::on_pushButton_clicked() {
    ui->pushButton->setEnabled(false);
    OnDeviceRefreshed();
    ui->pushButton->setEnabled(true);
}

void MainWindow::on_pushButton_2_clicked() {
    if (!g_global.m_pCurDevice) {
        desk::ShowBox(desk::BoxKind::About, this, tr("修改用户密码"), tr("请选择一个设备"));
        return;
    }
    if (!g_global.m_pCurApplication) {
        desk::ShowBox(desk::BoxKind::About, this, tr("修改用户密码"), tr("请选择一个应用"));
        return;
    }
    // Key events are handled while the dialog is open: a key pulled out meanwhile takes its nodes
    // with it, and a key plugged in may get their addresses. The key and the application are
    // therefore named by the device's serial and the application's name, and found again in the
    // selection afterwards, so that the PINs reach the key they were typed for or none.
    const uint64_t deviceSerial = g_global.m_pCurDevice->Serial();
    const std::string appName = g_global.m_pCurApplication->GetName();
    ModifyPasswordDialog dialog(this);
    m_pModifyDialog = &dialog;
    if (dialog.exec() == QDialog::Accepted) {
        if (SelectionIs(deviceSerial, appName)) {
            ModifyPassword(dialog.OldPin(), dialog.NewPin());
        } else {
            desk::ShowBox(desk::BoxKind::About, this, tr("修改用户密码"), tr("请选择一个设备"));
        }
    }
    dialog.WipePins();
    m_pModifyDialog = nullptr;
}

void MainWindow::ModifyPassword(const QString& oldPin, const QString& newPin) {
    CDevice* device = g_global.m_pCurDevice;
    CApplication* application = g_global.m_pCurApplication;
    if (!device || !application) return;
    const SecureBytes oldBytes = Utf8Pin(oldPin);
    const SecureBytes newBytes = Utf8Pin(newPin);
    ULONG retryCount = 0;
    const ULONG rc = device->ChangePIN(application->GetName(), reinterpret_cast<const char*>(oldBytes.data()),
                                       reinterpret_cast<const char*>(newBytes.data()), &retryCount);
    desk::ShowBox(desk::BoxKind::About, this, tr("提示"), ChangePinResultText(rc, retryCount));
}

void MainWindow::on_pushButton_3_clicked() {
    const Crypt_Cert* cert = g_global.m_pCurCert;
    if (!cert) {
        desk::ShowBox(desk::BoxKind::About, this, tr("保存证书"), tr("请选择一个证书"));
        return;
    }
    // Key events are handled while the save box is open: a key pulled out meanwhile takes its
    // certificate nodes with it. What is saved is the certificate as it was read, copied now.
    const std::vector<unsigned char> der = cert->Der();
    const QString proposed =
        QDir::homePath() + QLatin1Char('/') + SafeCertFileName(cert->GetSubjectName()) + QStringLiteral(".cer");
    cert = nullptr;
    const QString path =
        desk::AskSaveFileName(this, QStringLiteral("Save As"), proposed, QStringLiteral("CER Files (*.cer)"));
    if (path.isEmpty()) return;
    const int rc = SaveDerFile(path, der);
    desk::ShowBox(desk::BoxKind::Information, this, tr("保存证书"), rc == 0 ? tr("保存成功") : tr("保存失败"));
}
