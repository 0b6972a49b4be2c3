#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "tokenh_lib/session/ObjectKeySymmBase.h"
#include "util/base_types.h"

// Root of the block-mode engine. Holds and owns the one algorithm object of a session key and
// forwards the block operations to it; adds PKCS#5 padding and its removal. Every mode interface
// derives from it virtually, so a session key that derives from all four modes has one
// CCipherBase and one algorithm object shared by its modes.
//
// Output buffers of every pointer-based mode operation follow one protocol: a null output length
// pointer is SAR_INVALIDPARAMERR; a null output buffer stores the number of bytes the call would
// write and changes nothing else; a shorter buffer gives SAR_BUFFER_TOO_SMALL with the needed
// number; otherwise the bytes and their count are written.
class CCipherBase {
public:
    // Longest block the modes handle (the CBC register is this long).
    static constexpr size_t kMaxBlockLen = 32;

    CCipherBase();
    CCipherBase(const CCipherBase&) = delete;
    CCipherBase& operator=(const CCipherBase&) = delete;

    virtual ULONG GetBlockLen() const;
    virtual ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out);
    virtual ULONG KeySetup();

    // Installs the algorithm object once, before the first Init; from then on this object owns
    // it. A second installation is refused (false) and destroys the object offered.
    bool SetKeySymm(std::unique_ptr<ObjectKeySymmBase> key);
    ObjectKeySymmBase* GetKeySymm() const { return m_pKeySymm.get(); }

    // Appends PKCS#5 padding: n bytes of value n, 1 <= n <= block length.
    void Pkcs5Padding(std::vector<BYTE>& data) const;
    // Removes PKCS#5 padding. Only a last byte n with 1 <= n <= block length whose n last bytes
    // all equal n is accepted; anything else is SAR_DECRYPTPADERR with the data unchanged.
    ULONG Pkcs5UnPadding(std::vector<BYTE>& data) const;

    // The block length when an algorithm object with a usable block length is installed,
    // else SAR_NOTINITIALIZEERR.
    ULONG UsableBlockLen(size_t& b) const;

protected:
    // Not virtual: a CCipherBase is destroyed only as part of the object that contains it.
    ~CCipherBase();

private:
    std::unique_ptr<ObjectKeySymmBase> m_pKeySymm;
};

// Abstract mode interfaces. Padding flag not zero: PKCS#5 padding. All results are GM/T 0016
// codes. One-shot, Update and Final take the output-buffer protocol above.
class CCipherBaseECB : public virtual CCipherBase {
public:
    virtual ~CCipherBaseECB() = default;
    virtual ULONG ECB_EncryptInit(ULONG padding) = 0;
    virtual ULONG ECB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG ECB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG ECB_EncryptFinal(BYTE* out, ULONG* outLen) = 0;
    virtual ULONG ECB_DecryptInit(ULONG padding) = 0;
    virtual ULONG ECB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG ECB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG ECB_DecryptFinal(BYTE* out, ULONG* outLen) = 0;
};

class CCipherBaseCBC : public virtual CCipherBase {
public:
    virtual ~CCipherBaseCBC() = default;
    virtual ULONG CBC_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) = 0;
    virtual ULONG CBC_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CBC_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CBC_EncryptFinal(BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CBC_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG padding) = 0;
    virtual ULONG CBC_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CBC_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CBC_DecryptFinal(BYTE* out, ULONG* outLen) = 0;
};

class CCipherBaseCFB : public virtual CCipherBase {
public:
    virtual ~CCipherBaseCFB() = default;
    virtual ULONG CFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) = 0;
    virtual ULONG CFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CFB_EncryptFinal(BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) = 0;
    virtual ULONG CFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG CFB_DecryptFinal(BYTE* out, ULONG* outLen) = 0;
};

class CCipherBaseOFB : public virtual CCipherBase {
public:
    virtual ~CCipherBaseOFB() = default;
    virtual ULONG OFB_EncryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) = 0;
    virtual ULONG OFB_Encrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG OFB_EncryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG OFB_EncryptFinal(BYTE* out, ULONG* outLen) = 0;
    virtual ULONG OFB_DecryptInit(const BYTE* iv, INT32 ivLen, ULONG feedBits, BYTE padding) = 0;
    virtual ULONG OFB_Decrypt(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG OFB_DecryptUpdate(const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) = 0;
    virtual ULONG OFB_DecryptFinal(BYTE* out, ULONG* outLen) = 0;
};
