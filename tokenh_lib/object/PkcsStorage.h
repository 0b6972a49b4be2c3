#pragma once
#include <cstdint>
#include <memory>

class CPkcsBase;

// The persistence steps of an object. Each step is a small object with one operation that takes
// no argument and returns a result code, 0 for success. A step holds a back pointer to its object
// (and, per family, the location record and command set it needs); it owns nothing.
class IObjectLoad {
public:
    virtual ~IObjectLoad() = default;
    virtual uint32_t Load() = 0;
};
class IObjectSave {
public:
    virtual ~IObjectSave() = default;
    virtual uint32_t Save() = 0;
};
class IObjectDelete {
public:
    virtual ~IObjectDelete() = default;
    virtual uint32_t Delete() = 0;
};
class IObjectLoadAttr {
public:
    virtual ~IObjectLoadAttr() = default;
    virtual uint32_t LoadAttr() = 0;
};
class IObjectSaveAttr {
public:
    virtual ~IObjectSaveAttr() = default;
    virtual uint32_t SaveAttr() = 0;
};
class IObjectDeleteAttr {
public:
    virtual ~IObjectDeleteAttr() = default;
    virtual uint32_t DeleteAttr() = 0;
};
class IObjectLoadValue {
public:
    virtual ~IObjectLoadValue() = default;
    virtual uint32_t LoadValue() = 0;
};
class IObjectSaveValue {
public:
    virtual ~IObjectSaveValue() = default;
    virtual uint32_t SaveValue() = 0;
};
class IObjectDeleteValue {
public:
    virtual ~IObjectDeleteValue() = default;
    virtual uint32_t DeleteValue() = 0;
    // Whether the object's delete stops at this step's refusal, with the object named again and
    // the refusal answered (true); or goes on whatever the step answers (false: a container's
    // members, each named again on its own when refused).
    virtual bool RefusalStopsDelete() const { return true; }
};
class IObjectSaveIndexFile {
public:
    virtual ~IObjectSaveIndexFile() = default;
    virtual uint32_t SaveIndexFile() = 0;
};
class IObjectDeleteIndexFile {
public:
    virtual ~IObjectDeleteIndexFile() = default;
    virtual uint32_t DeleteIndexFile() = 0;
};

// Whether the key still holds the object as the object last read or wrote it: another caller (a
// thread of this process under its own hold of the lock, or another process) may have changed,
// moved or deleted it since. 0 when it does; SAR_FILE_NOT_EXIST when it no longer does (the
// object is stale: nothing of it may be written or used, and its holders let go of it); a failure
// to ask the key as it comes. Runs under the application's lock; within the hold in which the
// object was last read, written or checked it answers 0 without a command.
class IObjectVerify {
public:
    virtual ~IObjectVerify() = default;
    virtual uint32_t Verify() = 0;
};

// The storage record of an object: up to eleven steps, each owned, and the check of what it
// overwrites or uses; an empty pointer means the step does not exist for this object.
class CPkcsStorage {
public:
    std::unique_ptr<IObjectLoad> load;
    std::unique_ptr<IObjectSave> save;
    std::unique_ptr<IObjectDelete> del;
    std::unique_ptr<IObjectLoadAttr> loadAttr;
    std::unique_ptr<IObjectSaveAttr> saveAttr;
    std::unique_ptr<IObjectDeleteAttr> deleteAttr;
    std::unique_ptr<IObjectLoadValue> loadValue;
    std::unique_ptr<IObjectSaveValue> saveValue;
    std::unique_ptr<IObjectDeleteValue> deleteValue;
    std::unique_ptr<IObjectSaveIndexFile> saveIndex;
    std::unique_ptr<IObjectDeleteIndexFile> deleteIndex;
    std::unique_ptr<IObjectVerify> verify;

    // Installs the generic load, save and delete steps bound to `object`.
    void SetGenericSteps(CPkcsBase* object);
};

// Load attributes, then load value (the first failure is returned).
class BehavorObjectLoad : public IObjectLoad {
public:
    explicit BehavorObjectLoad(CPkcsBase* object) : m_object(object) {}
    uint32_t Load() override;

private:
    CPkcsBase* m_object;
};

// For token objects only: save attributes, save value, save index; the first failure stops the
// rest and is returned. Session objects (CKA_TOKEN false or absent) are never written.
class BehavorObjectSave : public IObjectSave {
public:
    explicit BehavorObjectSave(CPkcsBase* object) : m_object(object) {}
    uint32_t Save() override;

private:
    CPkcsBase* m_object;
};

// For token objects only: the object is checked (it must still be the one on the key), then
// delete index, delete attributes, delete value. A failure before the index entry is cleared is
// returned and the object stays whole. Once the entry is cleared the object is gone from the key
// and the result is 0: its files are deleted as far as the key lets them, and a file left behind
// is named by no entry and is taken over by the next object stored in its place.
class BehavorObjectDelete : public IObjectDelete {
public:
    explicit BehavorObjectDelete(CPkcsBase* object) : m_object(object) {}
    uint32_t Delete() override;

private:
    CPkcsBase* m_object;
};

// What the container-members step needs of a container: its key and certificate slots (key
// specification 0 exchange, 1 signing; certificates also any other value for the CA
// certificate), and a way to let go of a member once it is deleted from the key.
class IContainerMembers {
public:
    virtual CPkcsBase* getContainerPubKey(unsigned long keySpec) = 0;
    virtual CPkcsBase* getContainerPrvKey(unsigned long keySpec) = 0;
    virtual CPkcsBase* getContainerCert(unsigned long keySpec) = 0;
    // Empties the slot that holds `member` and releases the container's reference on it.
    virtual void DetachMember(CPkcsBase* member) = 0;

protected:
    ~IContainerMembers() = default;
};

// The delete-value step of Mass0 and Mass1 containers: deletes the public keys (0, then 1), the
// private keys (0, then 1) and the certificates (0, 1, CA) from the key and lets go of each. Every
// member is tried; the first member that could not be deleted gives the result, so a container
// whose members are not all gone reports it; the container's own delete goes on whatever the
// members answer.
class BehavorObjectDeleteValueContainer : public IObjectDeleteValue {
public:
    explicit BehavorObjectDeleteValueContainer(IContainerMembers* container) : m_container(container) {}
    uint32_t DeleteValue() override;
    bool RefusalStopsDelete() const override { return false; }

private:
    IContainerMembers* m_container;
};
