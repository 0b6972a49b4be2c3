#pragma once
#include <cstdint>
#include <string>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/app/BehavorAppNotOffered.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Types.h"

class CObjectContainerMass2;
class CUKeyMass2;

// A Mass2 application: the card keeps PINs, files and containers itself; the application opens
// it on the card once and keeps the id the card answers, which every later command carries.
class CApplicationMass2 : public CApplicationBase {
public:
    CApplicationMass2();
    ~CApplicationMass2() override;

    CUKeyBase* GetUKey() const override;
    void SetUKey(CUKeyMass2* device) { m_device = device; }
    CUKeyMass2* GetUKeyMass2() const { return m_device; }
    const char* GetAppName() const override { return m_name.c_str(); }
    void SetAppName(const char* name) override { m_name = name ? name : ""; }
    // OPEN APPLICATION on the card; 0x0A000006 for an empty name.
    uint32_t LoadAppInfo() override;
    // At every later opening, OPEN APPLICATION again: the card opens it anew after being plugged
    // in again, and an application object that another caller holds open is handed out only
    // while its key answers.
    uint32_t OnOpen() override;

    uint16_t AppId() const { return m_status.appId; }
    // The card's command set bound to this application's device, for one operation.
    CApduMgrMass2 Commands() const;

private:
    CUKeyMass2* m_device = nullptr;
    // LoadAppInfo has just opened it on the card: the opening's OnOpen sends nothing more.
    bool m_justOpened = false;
    Struct_cosAPPLICATIONINFO_status m_status{};
    std::string m_name;
};

// Makes the containers of a Mass2 application; built on the spot for an operation.
class FactoryApplicationMass2 {
public:
    explicit FactoryApplicationMass2(CApplicationMass2* app) : m_app(app) {}
    // A container with its attribute list (Mass1 record form, container template) and no
    // storage: the card keeps it. Reference count 0.
    CObjectContainerMass2* CreateContainer();

private:
    CApplicationMass2* m_app;
};

// PIN commands of the card with the application's id; the card does the secure messaging.
class BehavorAppPINMass2 : public IBehavorAppPIN {
public:
    explicit BehavorAppPINMass2(CApplicationMass2* app) : m_app(app) {}
    uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;
    uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin) override;
    uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) override;
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;

private:
    CApplicationMass2* m_app;
};

// File commands of the card; the card enforces the files' rights. A write of more than one
// command goes whole or not at all through a stage beside the file (CMass2StagedWrite), which
// reads, writes and deletes of the file take into account and listings do not show.
class BehavorAppFileMass2 : public IBehavorAppFile {
public:
    explicit BehavorAppFileMass2(CApplicationMass2* app) : m_app(app) {}
    // The card's list without the stages of writes and the records of CKA_ID values.
    uint32_t FileEnum(char* names, unsigned* size) override;
    // 0x0A000032 for an empty name or one of 33 characters or more; 0x0A000006 for a name of the
    // stages' or the CKA_ID records' form.
    uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) override;
    // A write of the file that a cut left standing in its stage is finished first.
    uint32_t FileDelete(const char* name) override;
    uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) override;
    uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) override;
    // Data that do not fit the file are refused (0x0A000010) before anything is written; data of
    // more than the card's largest command data length go through a stage, and are refused
    // (the card's answer to making it) when the card has no room for it.
    uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) override;

private:
    // The card's largest command data length (0: no limit known).
    unsigned Largest() const;
    CApplicationMass2* m_app;
};

// Containers of the card: only callers hold them in memory, while open.
// The access right is not offered (0x0A000003).
class BehavorAppMass2 : public BehavorAppNotOffered {
public:
    explicit BehavorAppMass2(CApplicationMass2* app) : m_app(app) {}
    // 0x0A00002F when the card holds a container of that name.
    uint32_t ContainerCreate(const char* name) override;
    // 0x0A000036 while a caller holds it open. The container's CKA_ID record is deleted after it.
    uint32_t ContainerDelete(const char* name) override;
    uint32_t ContainerEnum(char* names, unsigned* size) override;
    uint32_t ContainerOpen(const char* name, void** handle) override;

private:
    CApplicationMass2* m_app;
};
