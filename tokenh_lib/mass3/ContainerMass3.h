#pragma once
#include <string>

#include "tokenh_lib/app/PinObservers.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ContainerSlots.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "util/ErrorCodes.h"

class CApplicationMass3;
class CObjectCertificateMass3;
class CObjectKeyPrvRSAMass3;
class CObjectKeyPubRSAMass3;
struct P12TokenContent;

// The container of a .PFX token application: the file's one RSA key pair and certificate, read
// only. It holds its key and certificate objects from the moment it opens; a verified PIN fills
// them from the file (the MAC checked, the key and certificate deciphered) and clearing the
// security state takes the private numbers away again. The key pair and certificate serve both
// key specifications. The application holds it and tells it of PIN events; its destructor takes
// it off the application's observer lists.
class CObjectContainerMass3 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
public:
    CObjectContainerMass3(CApplicationMass3* app, CUKeyBase* device);
    ~CObjectContainerMass3() override;

    CApplicationMass3* GetAppMass3() const;

    CK_ULONG GetECCClassPrv() const override { return 3; }
    CK_ULONG GetECCClassPub() const override { return 2; }
    CK_ULONG GetECCKeyType() const override { return 3; }
    CPkcsBase* getContainerPubKey(unsigned long keySpec) override { return m_slots.PubKey(keySpec); }
    CPkcsBase* getContainerPrvKey(unsigned long keySpec) override { return m_slots.PrvKey(keySpec); }
    CPkcsBase* getContainerCert(unsigned long keySpec) override { return m_slots.Cert(keySpec); }
    void DetachMember(CPkcsBase* member) override { m_slots.Detach(member); }
    // 1 when an RSA key is held, 2 for an ECC key, 0 without keys.
    ULONG GetContainerType() override;

    // Makes the six objects (empty until a PIN opens the file) and, when the application holds a
    // verified PIN, fills them: 0, or VerifyPIN's failure when the file no longer serves the
    // token with that PIN.
    uint32_t Open() override;
    // Releases the objects. 0.
    uint32_t Close() override;
    // Nothing is ever written to the file: 0x0A000003.
    uint32_t GetWriteRight() { return SAR_NOTSUPPORTYETERR; }
    uint32_t GetReadRight() { return SAR_NOTSUPPORTYETERR; }

    // Reads the whole file at `path` with the PIN and checks that the token can serve what it
    // holds. 0; 0x0A000007 when the file cannot be read; 0x0A000004 when it is no PFX or is
    // damaged (a structure that does not parse, a content or bag that cannot be read or does not
    // decipher); 0x0A000024 when the PIN does not open the file's MAC; 0x0A000003 for a MAC other
    // than HMAC-SHA1, a PBE scheme or key the token does not read, an iteration count out of
    // bounds, or a file without both a key and a certificate; 0x0A00000B for a key longer than
    // 2048 bits.
    static uint32_t ReadToken(const std::string& path, const char* PIN, P12TokenContent& content);
    // Reads the file with the user's PIN (type 1; another type 0x0A000003) and fills the objects;
    // ReadToken's results. A failure changes nothing; the file is never written.
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override;
    // Takes the private numbers from the private key objects. 0.
    uint32_t ClearSecureState() override;

private:
    uint32_t Fill(const P12TokenContent& content);
    CContainerSlots m_slots;
};
