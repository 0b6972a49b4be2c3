#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/ObjectFileBase.h"
#include "tokenh_lib/mass1/Mass1Types.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/Property.h"

class CObjectContainerMass1;
class CObjectFileMass1;
class CObjectHelpMass1;

namespace mass1app {
constexpr int kObjectIndex = 4;  // short id of the object index file
constexpr int kFileIndex = 5;    // short id of the file index file
constexpr uint8_t kContainerType = 1;
constexpr uint8_t kFileType = 7;
}  // namespace mass1app

// A Mass1 application: a directory of the key with an object index (containers, keys,
// certificates) and a file index (user files); each object is a pair of files whose identifiers
// follow from the application's number, the index and the object's slot. Opening it loads its
// file objects (the application holds them); containers are read from the key when needed.
class CApplicationMass1 : public CApplicationBase, public IMass1ObjectFiles {
public:
    CApplicationMass1();
    ~CApplicationMass1() override;

    CUKeyBase* GetUKey() const override { return m_device; }
    void SetUKey(CUKeyBase* device) { m_device = device; }
    const char* GetAppName() const override { return m_record.name; }
    // Keeps at most 15 characters; a longer name matches no application of the key.
    void SetAppName(const char* name) override;
    uint32_t LoadAppInfo() override;
    uint32_t LoadObj() override;
    // Selects the application's directory (again from the master file when the key reports it
    // missing).
    uint32_t OnOpen() override;
    // The state of the application's directory only (the card's clearing of the current
    // directory's status from it): the reset that SKF_ClearSecureState sends would also end a
    // device authentication in the master file, which is no log-in of the application.
    uint32_t EndLogInOnKey() override;

    // The file objects the application holds brought into line with the key's file index, which
    // another process may have changed since they were read: a file whose slot no longer holds a
    // file is let go (ForgetObject), and a file slot that no object holds gets one, loaded as
    // LoadObj loads it. 0, or the failure to read the index (nothing changes then). The caller
    // holds the application lock.
    uint32_t SyncFiles();

    // The 210 slot bytes of an index file (4 objects, 5 files).
    uint32_t GetIndexArray(std::vector<unsigned char>& slots, int indexType);
    uint16_t GetObjectFileID(uint8_t slot, uint8_t kind, int indexType) const override;
    uint16_t GetJournalFileID(uint8_t slot, int indexType) const override {
        return Mass1JournalFileID(m_number, slot, indexType);
    }
    // Remembered for the life of this application object (its callers hold the application lock).
    void SlotTaken(uint8_t slot, int indexType) override;
    // The first `count` free slots (byte 0x00 or 0xFF) in slot order, leaving out those found
    // taken and those whose files' identifiers another slot may use (a slot of the object index
    // from 85 on shares them with the file index); 0x0A000030 when fewer are free or the index
    // is empty; a read failure as it comes.
    uint32_t GetEmptyObjIndex(unsigned char* slots, int count, int indexType);

    // The room an earlier version left in the application's key file filled with keys that give
    // nobody anything (CApduMgrMass1Device::FillKeyFileRoom), once for the life of this object:
    // anyone could otherwise add a key there that gives the user's state. Failures change nothing
    // and are tried again next time. The caller holds the application lock.
    void FillKeyFileRoomOnce();

    unsigned Number() const { return m_number; }
    uint16_t DirectoryId() const { return Mass1DfIdOfSlot(m_number); }
    const _YVK_APP_INFO& Record() const { return m_record; }

protected:
    // Selects the directory, again from the master file when the key reports it missing.
    uint32_t SelectDirectory() override;

private:
    // A file object for the file slot `slot`, held and loaded: 0 once it is loaded; otherwise it
    // is let go, and a failure to reach the key is returned (a file the key could not be asked
    // for is not missing), any other failure 0 (the file is left out).
    uint32_t LoadFileSlot(size_t slot);

    CUKeyBase* m_device = nullptr;
    // Free slots whose files someone else holds (SlotTaken), of the object index and the file index.
    std::set<unsigned> m_taken[2];
    _YVK_APP_INFO m_record{};
    unsigned m_number = 0;
    bool m_nameTooLong = false;
    bool m_keyFileFull = false;
};

// A Mass1 user file: a slot of the application's file index.
class CObjectFileMass1 : public CObjectFileBase {
public:
    CObjectFileMass1(CApplicationMass1* app, CUKeyBase* device);
    ~CObjectFileMass1() override;

    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass1* GetPropertyRecord() const { return m_property.get(); }
    void SetProperty(PropertyMass1* property) { m_property.reset(property); }
    // A new file object with a handle of its own (reference count 0) for the same file: it
    // shares this object's attribute list, storage steps, content filter and location record,
    // its application and device. The steps work on this object, so the clone holds a reference
    // on it: whatever the two share lives as long as either.
    CPkcsBase* Clone() override;

private:
    CApplicationMass1* m_app;
    CUKeyBase* m_device;
    std::shared_ptr<PropertyMass1> m_property;
    // The object this one was cloned from (a reference held), or null.
    CObjectFileMass1* m_origin = nullptr;
};

// Stands in for a stored container only to read its attributes (its name).
class CObjectHelpMass1 : public CBaseObjAppBase {
public:
    CObjectHelpMass1(CApplicationMass1* app, CUKeyBase* device);
    ~CObjectHelpMass1() override;

    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    PropertyBase* GetProperty() override { return m_property.get(); }
    PropertyMass1* GetPropertyRecord() const { return m_property.get(); }
    void SetProperty(PropertyMass1* property) { m_property.reset(property); }

private:
    CApplicationMass1* m_app;
    CUKeyBase* m_device;
    std::unique_ptr<PropertyMass1> m_property;
};

// Makes the objects of a Mass1 application, each with its attribute list (Mass1 record form),
// location record, storage steps and application and device. Built on the spot for an
// operation; products have reference count 0.
class FactoryApplicationMass1 {
public:
    explicit FactoryApplicationMass1(CApplicationMass1* app) : m_app(app) {}
    CObjectContainerMass1* CreateContainer();
    CObjectFileMass1* CreateFileObject();
    CObjectHelpMass1* CreateHelp();

private:
    CApplicationMass1* m_app;
};

// Writes a file's content to its value file under the access bytes of the file's own rights.
class BehavorObjectSaveValueMass1File : public IObjectSaveValue, public IMass1RecordValue {
public:
    BehavorObjectSaveValueMass1File(CObjectFileBase* file, PropertyMass1* property)
        : m_file(file), m_property(property) {}
    uint32_t SaveValue() override;
    void RecordRights(unsigned char& read, unsigned char& write) const override;

private:
    CObjectFileBase* m_file;
    PropertyMass1* m_property;
};
