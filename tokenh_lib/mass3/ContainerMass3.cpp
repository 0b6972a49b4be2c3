/*
 * Implements the PFX token's container. Open makes a certificate, a public key and a private key
 * for each of the two key specifications, and fills them when the application already keeps a
 * verified PIN. Filling reads and checks the whole file through ReadToken, puts the RSA numbers
 * into fixed-width public and private key blobs, and imports them with the certificate into the
 * slot objects. PIN events from the application refill the objects or clear the private numbers.
 * The destructor leaves the observer lists under the application lock.
 */
#include "tokenh_lib/mass3/ContainerMass3.h"

#include <cstring>
#include <vector>

#include "cryptapilib/pkcs12/P12PbeCipher.h"
#include "cryptapilib/pkcs12/P12TokenReader.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass3/ApplicationMass3.h"
#include "tokenh_lib/mass3/ContainerMass3Behaviours.h"
#include "tokenh_lib/mass3/ObjectKeyMass3.h"
#include "util/HelpEnumFile.h"
#include "util/SecureMemory.h"

namespace {

// The reader's results as the token reports them: SKF codes only.
uint32_t TokenResult(int rc) {
    switch (rc) {
    case P12_OK: return SAR_OK;
    // A MAC mismatch is the only reader result that is reported as a wrong PIN.
    case P12_ERR_MAC: return SAR_PIN_INCORRECT;
    // A file the token cannot read is never taken for a wrong PIN.
    case P12_ERR_UNSUPPORTED:
    case P12_ERR_ITERATIONS: return SAR_NOTSUPPORTYETERR;
    // A damaged content, or a file that is no PFX at all (the DER parser's codes).
    default: return SAR_FILEERR;
    }
}

// The key blobs hold up to 2048 bits, with halves of whole bytes for the CRT parts.
uint32_t KeyFits(const P12TokenContent& content) {
    const size_t k = content.modulus.size();
    const size_t half = MAX_RSA_MODULUS_LEN / 2;
    // Odd lengths are refused because each CRT part must fit in half the field; with the 256-byte
    // limit, a 256-byte modulus passes, while 257 bytes, 255 bytes or an empty modulus fail, and
    // each CRT part may take up to 128 bytes.
    if (k == 0 || k > MAX_RSA_MODULUS_LEN || k % 2 != 0) return SAR_MODULUSLENERR;
    if (content.publicExponent.size() > MAX_RSA_EXPONENT_LEN) return SAR_MODULUSLENERR;
    for (const SecureBytes* part :
         {&content.prime1, &content.prime2, &content.exponent1, &content.exponent2, &content.coefficient})
        if (part->size() > half) return SAR_MODULUSLENERR;
    return SAR_OK;
}

// `value` right-aligned in a cleared field of `width` bytes; false when it does not fit.
bool PutField(BYTE* field, size_t width, const SecureBytes& value) {
    if (value.size() > width) return false;
    std::memset(field, 0, width);
    // Example: a 3-byte exponent in a 4-byte field lands at offsets 1 to 3 after one zero byte; an
    // empty value leaves the whole field zero.
    if (value.size()) std::memcpy(field + (width - value.size()), value.data(), value.size());
    return true;
}

template <class T>
T* As(CPkcsBase* object) {
    return dynamic_cast<T*>(object);
}

}  // namespace

CObjectContainerMass3::CObjectContainerMass3(CApplicationMass3* app, CUKeyBase* device)
    : CObjectContainerBase(app, device) {
    SetObjectName("ObjectContainerMass3");
}

CObjectContainerMass3::~CObjectContainerMass3() {
    // The observer lists are walked under the application lock; leaving them takes it too.
    if (CApplicationMass3* app = GetAppMass3()) {
        CObjectLockGuard locked(*app);
        app->RemoveNotifyVerifyPIN(this);
        app->RemoveNotifyClearSecureState(this);
    }
}

CApplicationMass3* CObjectContainerMass3::GetAppMass3() const { return dynamic_cast<CApplicationMass3*>(GetApp()); }

ULONG CObjectContainerMass3::GetContainerType() {
    // Private keys are searched before public keys, and RSA before ECC, each over the exchange and
    // then the signing specification; the first match decides.
    for (ULONG spec : {conspec::kExchange, conspec::kSigning})
        if (As<CObjectKeyPrvRSABase>(getContainerPrvKey(spec))) return conspec::kTypeRSA;
    for (ULONG spec : {conspec::kExchange, conspec::kSigning})
        if (As<CObjectKeyPrvECCBase>(getContainerPrvKey(spec))) return conspec::kTypeECC;
    for (ULONG spec : {conspec::kExchange, conspec::kSigning})
        if (As<CObjectKeyPubRSABase>(getContainerPubKey(spec))) return conspec::kTypeRSA;
    for (ULONG spec : {conspec::kExchange, conspec::kSigning})
        if (As<CObjectKeyPubECCBase>(getContainerPubKey(spec))) return conspec::kTypeECC;
    return conspec::kTypeNone;
}

uint32_t CObjectContainerMass3::Open() {
    FactoryContainerMass3 factory(this);
    // One key pair and certificate for both key specifications; all six carry the exchange
    // key's labels.
    const CContainerSlots::Slot certs[] = {CContainerSlots::kCertExch, CContainerSlots::kCertSign};
    const CContainerSlots::Slot pubs[] = {CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign};
    const CContainerSlots::Slot prvs[] = {CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign};
    // Each pass makes three new objects, so the exchange and signing slots hold separate objects
    // that carry the same labels.
    for (int i = 0; i < 2; ++i) {
        CObjectRef<CPkcsBase> cert = CObjectRef<CPkcsBase>::Retain(factory.CreateCertiticateExch());
        CObjectRef<CPkcsBase> pub = CObjectRef<CPkcsBase>::Retain(factory.CreatePubRSAExch());
        CObjectRef<CPkcsBase> prv = CObjectRef<CPkcsBase>::Retain(factory.CreatePrvRSAExch());
        m_slots.Put(certs[i], std::move(cert));
        m_slots.Put(pubs[i], std::move(pub));
        m_slots.Put(prvs[i], std::move(prv));
    }
    if (CApplicationMass3* app = GetAppMass3()) {
        if (app->HasPin()) {
            SecureBytes pin = app->KeptPin();
            const uint8_t nul = 0;
            // The kept PIN has no terminating NUL, so one is appended before it is passed on as a
            // C string.
            pin.append(&nul, 1);
            // The PIN opened the file when it was verified: a file that no longer serves the
            // token (replaced or damaged since) fails the opening, rather than handing out a
            // container whose every operation fails.
            return VerifyPIN(1, reinterpret_cast<const char*>(pin.data()), nullptr);
        }
    }
    return SAR_OK;
}

uint32_t CObjectContainerMass3::Close() {
    // Releasing the slots drops the keys and the certificate; a later Open makes new ones that
    // stay empty until they are filled.
    m_slots.ReleaseAll();
    return SAR_OK;
}

uint32_t CObjectContainerMass3::ReadToken(const std::string& path, const char* PIN, P12TokenContent& content) {
    if (!PIN) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> file;
    // The whole file is loaded into memory before parsing; any load failure becomes a read-file
    // error.
    if (HelpEnumFile::LoadFileContent(path.c_str(), file) != 0) return SAR_READFILEERR;
    // Reader codes are mapped first, so the key-size check runs only on content that parsed and
    // deciphered.
    if (uint32_t rc = TokenResult(P12ReadToken(file.data(), file.size(), PIN, content))) return rc;
    return KeyFits(content);
}

uint32_t CObjectContainerMass3::VerifyPIN(unsigned type, const char* PIN, unsigned*) {
    if (type != 1) return SAR_NOTSUPPORTYETERR;
    if (!PIN) return SAR_INVALIDPARAMERR;
    CApplicationMass3* app = GetAppMass3();
    // Without an application there is no file path, so the handle is reported invalid.
    if (!app) return SAR_INVALIDHANDLEERR;
    P12TokenContent content;
    // ReadToken fills a local content, so any failure returns before a slot object is touched.
    if (uint32_t rc = ReadToken(app->GetFilePath(), PIN, content)) return rc;
    return Fill(content);
}

uint32_t CObjectContainerMass3::Fill(const P12TokenContent& content) {
    const size_t k = content.modulus.size();
    const size_t half = MAX_RSA_MODULUS_LEN / 2;
    // The size check is repeated here so the half-width CRT fields below cannot be overrun.
    if (KeyFits(content) != SAR_OK) return SAR_MODULUSLENERR;
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    pub.AlgID = 0x00010000;
    // Example: a 128-byte modulus gives a BitLen of 1024.
    pub.BitLen = static_cast<ULONG>(8 * k);
    Struct_RSAPRIVATEKEYBLOB prv;
    std::memset(&prv, 0, sizeof(prv));
    prv.AlgID = 0x00010000;
    prv.BitLen = pub.BitLen;
    uint32_t rc = SAR_OK;
    // Every field is right-aligned; any value too long for its field sets the modulus-length
    // error, and then no object is imported.
    if (!PutField(pub.Modulus, sizeof(pub.Modulus), content.modulus) ||
        !PutField(pub.PublicExponent, sizeof(pub.PublicExponent), content.publicExponent) ||
        !PutField(prv.Modulus, sizeof(prv.Modulus), content.modulus) ||
        !PutField(prv.PublicExponent, sizeof(prv.PublicExponent), content.publicExponent) ||
        !PutField(prv.Prime1, half, content.prime1) || !PutField(prv.Prime2, half, content.prime2) ||
        !PutField(prv.Prime1Exponent, half, content.exponent1) ||
        !PutField(prv.Prime2Exponent, half, content.exponent2) || !PutField(prv.Coefficient, half, content.coefficient))
        rc = SAR_MODULUSLENERR;
    if (rc == SAR_OK) {
        for (auto slot : {CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign})
            if (auto* key = As<CObjectKeyPubRSABase>(m_slots.At(slot))) key->Import(&pub);
        for (auto slot : {CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign}) {
            if (auto* key = As<CObjectKeyPrvRSABase>(m_slots.At(slot))) {
                // The private key object receives both blobs: the private numbers and the matching
                // public part.
                key->Import(&prv);
                key->Import(&pub);
            }
        }
        // Both certificate slots receive the same certificate bytes.
        for (auto slot : {CContainerSlots::kCertExch, CContainerSlots::kCertSign})
            if (auto* cert = As<CObjectCertificateMass3>(m_slots.At(slot)))
                cert->ImportCertificate(content.certificate.data(), static_cast<INT32>(content.certificate.size()));
    }
    // The private blob is wiped on every path, success or failure; the public blob holds no
    // secrets.
    SecureWipe(&prv, sizeof(prv));
    return rc;
}

uint32_t CObjectContainerMass3::ClearSecureState() {
    // Only the private numbers are removed; the public keys and certificates keep what the last
    // fill gave them.
    for (auto slot : {CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign})
        if (auto* key = As<CObjectKeyPrvRSABase>(m_slots.At(slot))) key->ClearPrvateAttr();
    return SAR_OK;
}
