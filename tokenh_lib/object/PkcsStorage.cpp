#include "tokenh_lib/object/PkcsStorage.h"

#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "util/ErrorCodes.h"

namespace {

bool IsTokenObject(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    return list && list->IsTokenObj();
}

}  // namespace

void CPkcsStorage::SetGenericSteps(CPkcsBase* object) {
    load.reset(new BehavorObjectLoad(object));
    save.reset(new BehavorObjectSave(object));
    del.reset(new BehavorObjectDelete(object));
}

uint32_t BehavorObjectLoad::Load() {
    CPkcsStorage* s = m_object->GetStorage();
    if (!s) return 0;
    if (s->loadAttr) {
        if (uint32_t rc = s->loadAttr->LoadAttr()) return rc;
    }
    return s->loadValue ? s->loadValue->LoadValue() : 0;
}

uint32_t BehavorObjectSave::Save() {
    if (!IsTokenObject(m_object)) return 0;
    CPkcsStorage* s = m_object->GetStorage();
    if (!s) return 0;
    if (s->saveAttr) {
        if (uint32_t rc = s->saveAttr->SaveAttr()) return rc;
    }
    if (s->saveValue) {
        if (uint32_t rc = s->saveValue->SaveValue()) return rc;
    }
    return s->saveIndex ? s->saveIndex->SaveIndexFile() : 0;
}

uint32_t BehavorObjectDelete::Delete() {
    if (!IsTokenObject(m_object)) return 0;
    CPkcsStorage* s = m_object->GetStorage();
    if (!s) return 0;
    if (s->verify) {
        if (uint32_t rc = s->verify->Verify()) return rc;
    }
    if (s->deleteIndex) {
        if (uint32_t rc = s->deleteIndex->DeleteIndexFile()) return rc;
    }
    // The index no longer names the object. Should one of its files stay on the key, the object
    // is named again, whole, and the refusal answered: no file is left that nothing names. The
    // value (a private key may be a key file the card made) goes last, as it cannot be written
    // back; the attributes can.
    const auto nameAgain = [s] {
        if (s->saveIndex) (void)s->saveIndex->SaveIndexFile();
    };
    if (s->deleteAttr) {
        const uint32_t rc = s->deleteAttr->DeleteAttr();
        if (rc && rc != SAR_FILE_NOT_EXIST) {
            nameAgain();
            return rc;
        }
    }
    if (s->deleteValue) {
        const uint32_t rc = s->deleteValue->DeleteValue();
        if (rc && rc != SAR_FILE_NOT_EXIST && s->deleteValue->RefusalStopsDelete()) {
            if (s->saveAttr && s->saveAttr->SaveAttr() == 0) nameAgain();
            return rc;
        }
    }
    return 0;
}

uint32_t BehavorObjectDeleteValueContainer::DeleteValue() {
    if (!m_container) return 0;
    uint32_t first = 0;
    auto drop = [&](CPkcsBase* member) {
        if (!member) return;
        const uint32_t rc = member->Delete();
        if (rc && !first) first = rc;
        m_container->DetachMember(member);
    };
    for (unsigned long spec : {0ul, 1ul}) drop(m_container->getContainerPubKey(spec));
    for (unsigned long spec : {0ul, 1ul}) drop(m_container->getContainerPrvKey(spec));
    for (unsigned long spec : {0ul, 1ul, 0xFFFFFFFFul}) drop(m_container->getContainerCert(spec));
    return first;
}
