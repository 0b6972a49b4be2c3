#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/PinObservers.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/object/Property.h"

class CApduMass0Base;
class CApduMass0ZQW;
class CObjectContainerMass0;
class FactoryApplicationMass0Base;

// On-key layout of a Mass0 application (numbers little-endian inside the EFs).
namespace mass0app {
constexpr uint16_t kAppDirectory = 0x4D00;  // MF: 4 entries of 44 bytes
constexpr unsigned kAppEntrySize = 44;
constexpr unsigned kAppEntries = 4;
constexpr uint16_t kDefaultDf = 0x4F01;  // the application named "Default"
constexpr uint16_t kFirstEntryDf = 0x4F02;
constexpr uint16_t kObjectIndex = 0x4E02;  // 18-byte records
constexpr uint16_t kFileIndex = 0x5E00;    // 16 records of 44 bytes
constexpr unsigned kFileRecordSize = 44;
constexpr unsigned kFileRecords = 16;
constexpr uint16_t kFirstUserFile = 0x5E01;
constexpr uint16_t kFirstObjectFile = 0x5000;
// Object files are allocated below the file index.
constexpr uint16_t kObjectFileLimit = 0x5E00;
// Object index record types.
constexpr uint8_t kTypeContainer = 0x00;
constexpr uint8_t kTypeCertificate = 0x01;
constexpr uint8_t kTypeRSAPublic = 0x02;
constexpr uint8_t kTypeRSAPrivate = 0x03;
constexpr uint8_t kTypeECCPublic = 0x12;
constexpr uint8_t kTypeECCPrivate = 0x13;
// The name of the virtual container every Mass0 application makes on request: eight
// characters and eight blanks.
extern const char kVirtualContainerName[];
}  // namespace mass0app

// A Mass0 application: a DF of the key's file system with an object index (which keys,
// certificates and containers exist, and in which EFs they live) and a file index (its user
// files). Opening it finds its DF and creates the stored objects; the application holds one
// reference on each object it creates for itself.
class CApplicationMass0Base : public CApplicationBase, public IMass0ObjectIndex {
public:
    CApplicationMass0Base();
    ~CApplicationMass0Base() override;

    uint32_t GetObjectType() const override;
    const char* GetAppName() const override { return m_name; }
    // Keeps at most 15 characters; a longer name matches no application of the key.
    void SetAppName(const char* name) override;
    uint32_t LoadObj() override;

    // Selects the DF, then the index EF; the whole EF is read into `records`.
    uint32_t SelectObjIndex() override = 0;
    virtual uint32_t LoadObjIndex(std::vector<unsigned char>& records) = 0;
    virtual uint32_t LoadFileIndex(std::vector<unsigned char>& records) = 0;
    // The device's Mass0 command set; null without one.
    virtual CApduMass0Base* GetApduMass0() const = 0;

    // The objects the application holds brought into line with the key's object index, which
    // another process may have changed since they were read: an object whose record on the key
    // is no longer the one it holds is let go (ForgetObject: it is stale), and a record in use
    // that no object holds gets one, loaded as LoadObj loads it (a private key's attributes only
    // once the user PIN is verified). Objects found as they are count as seen in this hold.
    // `records`: the index as read in this hold of the lock, or null to read it here. 0, or the
    // failure to read the index (nothing changes then). The caller holds the application lock.
    // `changed`, when given, tells whether any object was let go or made. A record alone does not
    // tell an object from another stored in its place with the same EF and length: the objects
    // `checkContent` picks (by default the containers, whose names the lookups answer from) have
    // their attribute EF compared as well (CheckAttrContentMass0).
    uint32_t SyncObjects(const std::vector<unsigned char>* records = nullptr, bool* changed = nullptr,
                         const std::function<bool(const CBaseObjAppBase*)>& checkContent = nullptr);

    // Loads the private keys' attributes (after a user PIN verification). A key whose record the
    // key gives but that does not load (damaged, or its file gone) is logged and left out: the
    // application drops it, and the others still load. 0, or the first transfer failure (the key
    // could not be read; the keys it left unloaded load at the next verification).
    uint32_t LoadPrvObj();

    // Allocation. Free index records are those whose in-use byte on the key is not 0x01 and that
    // no live object of the application claims; free object files those that neither a record
    // in use on the key nor a live object names, and where the key holds no file the caller may
    // not delete (CApduMass0Base::ClearForNewEF: what stands there and may go goes). Both end at
    // the size of their range: 0x0A000030 when fewer than `count` are free; a failure to read
    // the index or ask the key is returned.
    uint32_t GetEmptyIndex(unsigned* values, int count);
    // Every free index record (as GetEmptyIndex counts them), in increasing order, and the index
    // as read from the key for it.
    uint32_t FreeIndexRecords(std::vector<unsigned>& free, std::vector<unsigned char>& records);
    uint32_t GetEmptyFileID(unsigned* values, int count) override;
    // 0 when a live object of the application claims the index (or names the file), else
    // 0x0A000001.
    uint32_t CheckIndex(unsigned index);
    uint32_t CheckFileID(unsigned id);

    // 0 none, 1 administrator, 2 user. The card cannot be asked for it: the right set at the
    // last log-in, as long as the key's security state has not ended since as far as this process
    // can tell (CUKeyBase::SecurityStateEnds: a select of another directory, a command the key
    // refused for its state); 0 from then on.
    uint32_t GetDeviceRight() const;
    void SetDeviceRight(uint32_t right);
    uint16_t GetDfId() const { return m_dfId; }
    bool IsDefault() const;

    // In the application named "Default": a virtual container for every container name that
    // the labels of its keys and certificates imply and no container carries.
    void ContainerAdjust();
    // The names of the live containers, after ContainerAdjust, as a name list.
    uint32_t ContainerEnum(char* names, unsigned* size);
    // The container names that the labels of the live keys and certificates imply, in object-list
    // order, consecutive repeats folded.
    std::vector<std::string> ImpliedContainerNames();

    // Takes ownership of the object factory.
    void SetObjectFactory(FactoryApplicationMass0Base* factory);
    FactoryApplicationMass0Base* GetObjectFactory() const { return m_factory.get(); }
    CPinObservers& Observers() { return m_observers; }

    // The finder restricted to Mass0 applications.
    static CApplicationMass0Base* FindAppByAppName(uintptr_t device, const char* name);

protected:
    void SetDfId(uint16_t id) { m_dfId = id; }
    bool NameTooLong() const { return m_nameTooLong; }

private:
    // Makes the object of index record `i` (not loaded): the application holds it. Null for a
    // record not in use or of a type the application does not keep; `made` false only when
    // memory ran out.
    CBaseObjAppBase* AdoptRecord(size_t i, const unsigned char* record, bool& made);
    // Loads an adopted object (private keys only after a user log-in); one that does not load is
    // dropped. The load's failure only when the key could not be asked.
    uint32_t LoadAdopted(CBaseObjAppBase* object, uint8_t type, bool privateKeysToo);
    // The in-use flags of the object index records on the key (true: taken).
    uint32_t RecordsInUse(std::vector<bool>& taken, std::vector<uint16_t>& files);

    std::unique_ptr<FactoryApplicationMass0Base> m_factory;
    CPinObservers m_observers;
    char m_name[16] = {};
    bool m_nameTooLong = false;
    uint16_t m_dfId = 0;
    std::atomic<uint32_t> m_deviceRight{0};
    // The device's SecurityStateEnds when the right was set.
    std::atomic<uint64_t> m_rightSetAt{0};
};

// The application of the tax-disk Mass0 key (USB and PCIe slot).
class CApplicationMass0ZQW : public CApplicationMass0Base {
public:
    CApplicationMass0ZQW() = default;

    CUKeyBase* GetUKey() const override { return m_device; }
    void SetUKey(CUKeyBase* device) { m_device = device; }
    CApduMass0Base* GetApduMass0() const override;
    CApduMass0ZQW* GetApduMass0ZQW() const;

    uint32_t LoadAppInfo() override;
    // Selects the application's directory, at every opening: an application object that another
    // caller holds open is handed out only while its key answers.
    uint32_t OnOpen() override;
    uint32_t SelectObjIndex() override;
    uint32_t LoadObjIndex(std::vector<unsigned char>& records) override;
    uint32_t LoadFileIndex(std::vector<unsigned char>& records) override;

protected:
    uint32_t SelectDirectory() override;

private:
    uint32_t LoadIndex(uint16_t efId, std::vector<unsigned char>& records);

    CUKeyBase* m_device = nullptr;
};
