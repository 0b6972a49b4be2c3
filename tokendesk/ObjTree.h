#pragma once
#include <QVariant>

class QStandardItem;
class QString;

// Base of every node of the device tree (key, application, container, certificate). The view's
// items carry a pointer to their node under kNodeRole; nodes do not own items.
class IObjTree {
public:
    virtual ~IObjTree() = default;
};

constexpr int kNodeRole = Qt::UserRole + 1;

void SetNode(QStandardItem* item, IObjTree* node);
// An item of the tree for `node`, showing `text`: the tree is narrow and cuts long texts short, so
// the whole text is also its tool tip.
QStandardItem* NewTreeItem(const QString& text, IObjTree* node);
// The node of an item or index, or null for one that carries none.
IObjTree* NodeOf(const QStandardItem* item);
IObjTree* NodeOf(const QModelIndex& index);
