/*
 * Links view items to tree nodes: SetNode stores the node as a void* under kNodeRole and NodeOf
 * casts it back, giving null for a null item, an invalid index or an item without a node.
 */
#include "tokendesk/ObjTree.h"

#include <QStandardItem>

void SetNode(QStandardItem* item, IObjTree* node) {
    item->setData(QVariant::fromValue(static_cast<void*>(node)), kNodeRole);
}

QStandardItem* NewTreeItem(const QString& text, IObjTree* node) {
    auto* item = new QStandardItem(text);
    item->setToolTip(text);
    SetNode(item, node);
    return item;
}

IObjTree* NodeOf(const QStandardItem* item) {
    return item ? static_cast<IObjTree*>(item->data(kNodeRole).value<void*>()) : nullptr;
}

IObjTree* NodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<IObjTree*>(index.data(kNodeRole).value<void*>()) : nullptr;
}
