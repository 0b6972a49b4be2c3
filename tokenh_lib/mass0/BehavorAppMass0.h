#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/app/BehavorAppInterfaces.h"

class CObjectContainerMass0;

class CApduMass0Base;
class CApplicationMass0Base;

// The PIN work of a Mass0 application: the PIN records of the application's DF. A verified user
// PIN makes the private keys visible and gives the application the user right; a verified
// administrator PIN the administrator right; clearing the security state takes it back. The
// containers hear of both.
class BehavorAppPINMass0 : public IBehavorAppPIN {
public:
    BehavorAppPINMass0(CApplicationMass0Base* app, CApduMass0Base* mass) : m_app(app), m_mass(mass) {}

    uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) override;
    uint32_t ClearSecureState() override;
    uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin) override;
    uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) override;
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;

private:
    uint32_t SelectDirectory();

    CApplicationMass0Base* m_app;
    CApduMass0Base* m_mass;
};

// The files of a Mass0 application: record n of the file index (EF 0x5E00, 16 records of 44
// bytes: name, size, read rights, write rights) describes EF 0x5E01 + n. The EF carries access
// bytes derived from the GM/T 0016 rights, which the card enforces once the EF is activated.
class BehavorAppFileMass0 : public IBehavorAppFile {
public:
    BehavorAppFileMass0(CApplicationMass0Base* app, CApduMass0Base* mass) : m_app(app), m_mass(mass) {}

    uint32_t FileEnum(char* names, unsigned* size) override;
    uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) override;
    uint32_t FileDelete(const char* name) override;
    uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) override;
    uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) override;
    uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) override;

    // The access byte of an EF for a GM/T 0016 right: 0x10 (user) 0x11, 0x01 (administrator)
    // 0x22, 0xFF (everybody) 0x0F, 0x00 (nobody) 0xEF; any other value its low byte.
    static unsigned char AccessByte(unsigned right);

private:
    // The first record not in use whose EF can be made (CApduMass0Base::ClearForNewEF: a file
    // that stands there and the caller may not delete takes its record out of use). *number: the
    // record, or the count of records when there is none. 0, or the failure to ask the key.
    uint32_t FreeRecord(const std::vector<unsigned char>& indexBytes, unsigned* number);
    // The EF of file record `number` (made way for by FreeRecord), then the record: 0 or the
    // first failure (the EF is deleted again).
    uint32_t MakeFile(unsigned number, const unsigned char* record, unsigned size, unsigned readRights,
                      unsigned writeRights);
    // File index record `number` written (the index selected first) or cleared to 0xFF.
    uint32_t WriteRecord(unsigned number, const unsigned char* record);
    uint32_t ClearRecord(unsigned number);
    uint32_t WriteBlocks(uint16_t id, unsigned offset, const unsigned char* data, unsigned len);
    // A write of more than one block, whole or not at all: refused before anything is written
    // where no copy of the file can be made (SAR_NO_ROOM for no free record or no room; the
    // read's refusal for a partial write of a file the caller may not read).
    uint32_t WriteWhole(const std::vector<unsigned char>& indexBytes, const char* name, unsigned offset,
                        const unsigned char* data, unsigned len);
    // Records after `first` that carry its name (left by an interrupted rewrite) go, each after
    // its EF. 0, or the first failure (the copies after it stay).
    uint32_t DropLaterCopies(const std::vector<unsigned char>& indexBytes, unsigned first);

    CApplicationMass0Base* m_app;
    CApduMass0Base* m_mass;
};

// The containers of a Mass0 application: stored ones (an object index record and an attribute
// EF) and virtual ones (in memory only: the special name, and in "Default" the names that key
// labels imply).
class BehavorAppMass0 : public IBehavorApp {
public:
    explicit BehavorAppMass0(CApplicationMass0Base* app) : m_app(app) {}

    uint32_t GetDeviceRight() const override;
    // 0x0A00002F when a container of that name exists; 0x0A00002D without a verified PIN;
    // 0x0A000030 when the object index is full.
    uint32_t ContainerCreate(const char* name) override;
    // 0x0A000034 unknown; 0x0A00002D without a verified PIN (nothing is deleted); 0x0A000036
    // while someone besides the application holds it. The index records of the container and
    // its keys and certificates are cleared by one write where the card's blocks reach them all,
    // then their files deleted (a file the card keeps writes back the records of what is whole,
    // and the refusal is answered); otherwise its keys and certificates go
    // before its record, and a deletion cut short is finished by the next. A virtual container that
    // labels imply goes with the keys and certificates that imply it (a stored container whose
    // record went before its members looks like one); 0x0A000001 when one of them stays.
    uint32_t ContainerDelete(const char* name) override;
    uint32_t ContainerEnum(char* names, unsigned* size) override;
    uint32_t ContainerOpen(const char* name, void** handle) override;

private:
    // The keys and certificates the (opened) container holds, deleted from the key.
    static uint32_t DeleteMembers(CObjectContainerMass0* container);
    // The container's index record and its members' cleared by one block write, then their
    // files deleted (the container's last). A file the card keeps: the records of the container
    // and of the members still whole written back by one block write, and the refusal answered.
    // kNotAtOnce when one write cannot reach them (nothing is written then).
    uint32_t DeleteAtOnce(CObjectContainerMass0* container);
    static constexpr uint32_t kNotAtOnce = 0xFFFFFFFEu;

    CApplicationMass0Base* m_app;
};
