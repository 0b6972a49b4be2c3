#pragma once
#include <cstdint>
#include <memory>

#include "linux/BaseObject.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"

class CApplicationBase;
class CAttributeCopyToContent;
class CAttributeList;
class CPkcsStorage;
class CUKeyBase;
class FactoryPkcsSessionKeyBase;
class PropertyBase;

// Every object inside an application (container, key, certificate, file, PKCS#11 data object): a
// registry object with an attribute list and a storage record of persistence steps. The object
// owns its list, its storage record (with every step in it), its session-key factory and its
// content filter; a clone that shares the list, the storage record and the filter owns them
// together with the object it was cloned from.
class CPkcsBase : public CBaseObject {
public:
    CPkcsBase();
    ~CPkcsBase() override;
    CPkcsBase(const CPkcsBase&) = delete;
    CPkcsBase& operator=(const CPkcsBase&) = delete;

    void PrintDebugInfo() const override;

    // A new, empty object of the same class (attribute list and storage not copied). The base
    // signals "not implement" (CTextException), which callers turn into 0x0A000003.
    virtual CPkcsBase* Clone();
    // The device the object belongs to.
    virtual CUKeyBase* GetUKey() const = 0;
    // The family's location record (Mass0 and Mass1 objects); the base signals "not implement".
    virtual PropertyBase* GetProperty();
    virtual CAttributeList* GetAttrList() const { return m_attrs.get(); }

    // Each takes ownership; a previous one is deleted.
    void SetAttributeList(CAttributeList* list);
    void SetStorage(CPkcsStorage* storage);
    void SetSessionKeyFactory(FactoryPkcsSessionKeyBase* factory);
    void SetContentFilter(CAttributeCopyToContent* filter);
    CPkcsStorage* GetStorage() const { return m_storage.get(); }
    FactoryPkcsSessionKeyBase* GetSessionKeyFactory() const { return m_sessionKeyFactory.get(); }
    const CAttributeCopyToContent* GetContentFilter() const { return m_filter.get(); }

    // The storage's load, save and delete steps; 0 when the object has no storage record or the
    // record has no such step (Mass3 objects, the virtual Mass0 container).
    uint32_t Load();
    uint32_t Save();
    uint32_t Delete();
    // The storage's check that the key still holds the object as it knows it (IObjectVerify);
    // 0 without one.
    uint32_t Verify();

    // Diagnostics: the object's records (without filter) written to / read from a file. 0; 5
    // when the file cannot be opened or written, or the list has no encoding.
    uint32_t DebugAttrSave(const char* path) const;
    uint32_t DebugAttrLoad(const char* path);

protected:
    // Takes `from`'s attribute list, storage record and content filter as this object's too; each
    // lives as long as either object.
    void ShareParts(const CPkcsBase& from);

private:
    std::shared_ptr<CAttributeList> m_attrs;
    std::shared_ptr<CPkcsStorage> m_storage;
    std::unique_ptr<FactoryPkcsSessionKeyBase> m_sessionKeyFactory;
    std::shared_ptr<CAttributeCopyToContent> m_filter;
};

// An object that belongs to an application.
class CBaseObjAppBase : public CPkcsBase {
public:
    virtual CApplicationBase* GetApp() const = 0;
};
