#pragma once
#include <QTreeView>

// The key tree of the main window. Its one signal asks the window to bring the rows in line
// with the device list.
class CUITreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CUITreeCtrl(QWidget* parent = nullptr) : QTreeView(parent) {}

    void OnInit() { emit UpdateTree(); }
    void OnDeviceInserted() { emit UpdateTree(); }
    void OnDeviceRemoved() { emit UpdateTree(); }

signals:
    void UpdateTree();
};
