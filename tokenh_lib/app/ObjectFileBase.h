#pragma once
#include <cstdint>
#include <string>

#include "tokenh_lib/app/FileRights.h"
#include "tokenh_lib/object/PkcsBase.h"

class CApplicationBase;
struct Struct_FILEATTRIBUTE;

// A user file kept as a token object: its attributes carry the name (CKA_FILE_NAME, with its
// NUL), the size (CKA_FILE_LEN), the GM/T 0016 read and write rights (CKA_FILE_READ_RIGHTS,
// CKA_FILE_WRITE_RIGHTS) and CKA_TOKEN; its CKA_VALUE is the content, which the key keeps under
// access bytes derived from the rights and which is read from the key at every access.
class CObjectFileBase : public CBaseObjAppBase {
public:
    uint32_t GetObjectType() const override;
    // The text of CKA_FILE_NAME (empty when absent).
    const char* GetObjectName() const override;

    // Name (at most 31 characters), size and rights; 0x12 when size or a right is missing.
    uint32_t ExportFileAttr(Struct_FILEATTRIBUTE* info) const;
    // Reloads the content from the key, then copies up to `size` bytes (at most *outLen) from
    // `offset`. 0x07 for a null output or length; 0x12 without content; 0x0A000033 for an
    // offset past the content.
    uint32_t FileRead(unsigned offset, unsigned size, unsigned char* out, unsigned* outLen);
    // Reloads the content, writes the data at `offset` and saves it. 0x07 for null data with a
    // length; 0x12 without content; 0x0A000033 when the data do not fit the content (nothing is
    // written then).
    uint32_t FileWrite(unsigned offset, const unsigned char* data, unsigned len);

    // The live file object of the application with that name (ignoring ASCII case), with a
    // reference added for the caller; null when none.
    static CObjectFileBase* FindByName(const CApplicationBase* app, const char* name);

    // The Mass1 access bytes of the stored rights: 0x10 (user) 0x22, 0x01 (administrator) 0x33,
    // 0xFF (everybody) 0xF0; anything else, or a missing attribute, 0xEF (nobody).
    unsigned char GetReadRight() const;
    unsigned char GetWriteRight() const;
    static unsigned char Mass1AccessByte(uint32_t right);
    // Whether `who` may write (and so delete) the file under the right it is stored with.
    bool WritableBy(filerights::Account who) const;

private:
    mutable std::string m_nameText;
};
