#pragma once
#include <QVariant>

class QStandardItem;

// Base of every node of the device tree (key, application, container, certificate). The view's
// items carry a pointer to their node under kNodeRole; nodes do not own items.
class IObjTree {
public:
    virtual ~IObjTree() = default;
};

constexpr int kNodeRole = Qt::UserRole + 1;

void SetNode(QStandardItem* item, IObjTree* node);
// The node of an item or index, or null for one that carries none.
IObjTree* NodeOf(const QStandardItem* item);
IObjTree* NodeOf(const QModelIndex& index);
