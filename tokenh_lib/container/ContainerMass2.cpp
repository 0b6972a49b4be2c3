/*
 * Builds the host picture of a container that the card keeps. Open asks the card for the
 * container's status and reads the certificates it reports. It then fills the slots with
 * private-key objects, public keys (from the card's export or from a certificate) and certificate
 * objects. Each card call uses a fresh command manager bound to the container's device, addressed
 * by the application id with the container's name or id. m_status keeps the last status read by
 * Open or RefreshStatus. Close empties the slots before it asks the card to close the container,
 * and answers SAR_OK whatever the card says.
 */
#include "tokenh_lib/container/ContainerMass2.h"

#include <cstring>
#include <utility>
#include <vector>

#include "algrithm/UtilEcc.h"
#include "algrithm/UtilRSA.h"
#include "cryptapilib/Asn1Cert.h"
#include "tokenh_lib/app/mass2/ApplicationMass2.h"
#include "tokenh_lib/container/ContainerMass2Behaviours.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ByteReader.h"

namespace {

// Card certificate kinds.
constexpr int kCertExchange = 0;
// The kinds also index the der and have arrays of CardCertificates.
constexpr int kCertSigning = 1;
constexpr int kCertCA = 2;

// ExportPublicKey selects the signing key with 0 and the exchange key with 1.
unsigned char Selector(ULONG keySpec) { return keySpec == conspec::kSigning ? 0 : 1; }

// The RSA public key of a DER certificate; false when it does not parse.
bool KeyOfCertificate(const std::vector<BYTE>& der, Struct_RSAPUBLICKEYBLOB& blob) {
    // The size check keeps the int cast of the length from wrapping. The blob is zeroed before
    // Export, so a BitLen still 0 afterwards counts as no key.
    CAsn1CertX509 cert;
    if (der.empty() || der.size() > 0x7FFFFFFF || cert.Set(der.data(), static_cast<int>(der.size())) != 0) return false;
    std::memset(&blob, 0, sizeof(blob));
    cert.Export(blob);
    return blob.BitLen != 0;
}

}  // namespace

// m_appId keeps the id given at construction, or 0xFFFF without an application. GetMass2AppId
// falls back to it when GetApp yields no Mass2 application.
CObjectContainerMass2::CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device)
    : CObjectContainerBase(app, device), m_appId(app ? app->AppId() : 0xFFFF) {
    SetObjectName("ObjectContainerMass2");
}

CObjectContainerMass2::~CObjectContainerMass2() = default;

// Null when the container's application is missing or is not a Mass2 one.
CApplicationMass2* CObjectContainerMass2::GetAppMass2() const { return dynamic_cast<CApplicationMass2*>(GetApp()); }

uint16_t CObjectContainerMass2::GetMass2AppId() const {
    CApplicationMass2* app = GetAppMass2();
    return app ? app->AppId() : m_appId;
}

// Each call returns a new manager whose only field set here is the device, so no command state
// carries from one call to the next.
CApduMgrMass2 CObjectContainerMass2::Commands() const {
    CApduMgrMass2 mgr;
    mgr.m_device = GetUKey();
    return mgr;
}

// A type other than RSA or ECC is folded to kTypeNone. A failed status query returns its code and
// leaves *type untouched.
uint32_t CObjectContainerMass2::ReadContainerType(ULONG* type) {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    const ULONG t = status.containerType;
    *type = (t == conspec::kTypeRSA || t == conspec::kTypeECC) ? t : conspec::kTypeNone;
    return SAR_OK;
}

ULONG CObjectContainerMass2::GetContainerType() {
    // The answer is a type: a card that cannot be asked has told of no key pair.
    ULONG type = conspec::kTypeNone;
    return ReadContainerType(&type) == SAR_OK ? type : conspec::kTypeNone;
}

// m_status changes only on success; a failed query keeps the previous status.
uint32_t CObjectContainerMass2::RefreshStatus() {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    m_status = status;
    return SAR_OK;
}

// key is cleared first, so every failure leaves it empty. The answer is a 4-byte big-endian bit
// length followed by the key bytes. For example, 2048 bits gives n = 256, so an RSA answer must
// hold exactly 260 more bytes. An ECC answer of 256 bits must hold exactly 64.
uint32_t CObjectContainerMass2::PublicKeyFromCard(ULONG keySpec, bool rsa, CObjectRef<CPkcsBase>& key) {
    key.reset();
    std::vector<BYTE> answer;
    if (uint32_t rc = Commands().ExportPublicKey(GetMass2AppId(), m_containerId, Selector(keySpec), answer)) return rc;
    ByteReader r(answer.data(), answer.size());
    uint32_t bits = 0;
    // The bit length must be a nonzero multiple of 8, so that n counts whole bytes.
    if (!r.readU32BE(bits) || bits == 0 || bits % 8 != 0) return ERR_CARD_ANSWER_MALFORMED;
    const size_t n = bits / 8;
    FactoryContainerMass2 factory(this);
    if (rsa) {
        // The modulus, then the 4-byte exponent, and nothing more.
        if (bits > 8 * MAX_RSA_MODULUS_LEN || r.remaining() != n + 4) return ERR_CARD_ANSWER_MALFORMED;
        Struct_RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        blob.AlgID = 0x00010000;
        blob.BitLen = bits;
        if (!CUtilRSA::ConvertBufMToPub(r.current(), static_cast<ULONG>(n), bits, &blob) ||
            !CUtilRSA::ConvertBufEToPub(r.current() + n, 4, &blob))
            return ERR_CARD_ANSWER_MALFORMED;
        auto pub = CObjectRef<CObjectKeyPubRSAMass2>::Retain(factory.CreatePubRSA(keySpec));
        // A factory that builds nothing answers SAR_INVALIDPARAMERR.
        if (!pub) return SAR_INVALIDPARAMERR;
        // A failed import returns its code with key still empty.
        if (uint32_t rc = pub->Import(&blob)) return rc;
        key = std::move(pub);
        return SAR_OK;
    }
    // X then Y.
    if (bits > ECC_MAX_XCOORDINATE_BITS_LEN || r.remaining() != 2 * n) return ERR_CARD_ANSWER_MALFORMED;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.BitLen = bits;
    if (!CUtilEcc::ConvertXToPub(r.current(), static_cast<ULONG>(n), &blob) ||
        !CUtilEcc::ConvertYToPub(r.current() + n, static_cast<ULONG>(n), &blob))
        return ERR_CARD_ANSWER_MALFORMED;
    auto pub = CObjectRef<CObjectKeyPubECCMass2>::Retain(factory.CreatePubECC(keySpec));
    if (!pub) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = pub->Import(&blob)) return rc;
    key = std::move(pub);
    return SAR_OK;
}

// The signing and exchange certificates are read only when the status reports them, and a failed
// read of either stops with its code. The CA certificate is always asked for; a failure or an
// empty answer only leaves have[kCertCA] false.
uint32_t CObjectContainerMass2::ReadCertificates(const Struct_cosCONTAINERINFO_status& status,
                                                 CardCertificates& certs) {
    CApduMgrMass2 mgr = Commands();
    const uint16_t app = GetMass2AppId();
    const struct {
        bool present;
        int kind;
    } reported[] = {{status.signCertPresent != 0, kCertSigning}, {status.exchCertPresent != 0, kCertExchange}};
    for (const auto& r : reported) {
        if (!r.present) continue;
        if (uint32_t rc = mgr.ExportCertificate(app, m_containerId, r.kind, certs.der[r.kind])) return rc;
        certs.have[r.kind] = true;
    }
    certs.have[kCertCA] =
        mgr.ExportCertificate(app, m_containerId, kCertCA, certs.der[kCertCA]) == SAR_OK && !certs.der[kCertCA].empty();
    return SAR_OK;
}

// With onCard, a private-key object always goes into the slot of its spec, and the public key
// comes from the card's export. For RSA, a certificate's key then replaces it if one parses and
// imports. ECC pairs take no key from a certificate. When no source gives a key, the public slot
// keeps what it held.
void CObjectContainerMass2::FillPair(ULONG spec, bool rsa, bool onCard, const std::vector<BYTE>* cert) {
    FactoryContainerMass2 factory(this);
    CObjectRef<CPkcsBase> pub;
    if (onCard) {
        // The card's own answer; one it cannot give leaves the slot to the certificate.
        (void)PublicKeyFromCard(spec, rsa, pub);
        if (rsa) {
            auto prv = CObjectRef<CObjectKeyPrvRSAMass2>::Retain(factory.CreatePrvRSA(spec));
            // The private key knows its size from the public key, so that a size query needs
            // no card command.
            Struct_RSAPUBLICKEYBLOB blob;
            if (auto* rsaPub = dynamic_cast<CObjectKeyPubRSABase*>(pub.get()))
                if (rsaPub->Export(&blob) == SAR_OK) prv->Import(&blob);
            m_slots.Put(CContainerSlots::ForSpec(spec, CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign),
                        std::move(prv));
        } else {
            m_slots.Put(CContainerSlots::ForSpec(spec, CContainerSlots::kPrvEccExch, CContainerSlots::kPrvEccSign),
                        CObjectRef<CObjectKeyPrvECCMass2>::Retain(factory.CreatePrvECC(spec)));
        }
    }
    Struct_RSAPUBLICKEYBLOB fromCert;
    if (rsa && cert && KeyOfCertificate(*cert, fromCert)) {
        // The certificate's key stands for the pair whatever the card's answer was.
        auto certKey = CObjectRef<CObjectKeyPubRSAMass2>::Retain(factory.CreatePubRSA(spec));
        // A failed import keeps the card's key, if there is one.
        if (certKey->Import(&fromCert) == SAR_OK) pub = std::move(certKey);
    }
    // Neither the card nor a certificate gave a key, so the public slot is left unchanged.
    if (!pub) return;
    m_slots.Put(rsa ? CContainerSlots::ForSpec(spec, CContainerSlots::kPubRsaExch, CContainerSlots::kPubRsaSign)
                    : CContainerSlots::ForSpec(spec, CContainerSlots::kPubEccExch, CContainerSlots::kPubEccSign),
                std::move(pub));
}

// Each certificate object is built with the spec of its kind and put in that spec's certificate
// slot. A kind not held leaves its slot as it was.
void CObjectContainerMass2::FillCertificates(const CardCertificates& certs) {
    FactoryContainerMass2 factory(this);
    const struct {
        int kind;
        ULONG spec;
    } order[] = {{kCertExchange, conspec::kExchange}, {kCertSigning, conspec::kSigning}, {kCertCA, conspec::kCA}};
    for (const auto& c : order) {
        if (!certs.have[c.kind]) continue;
        auto cert = CObjectRef<CObjectCertificateMass2>::Retain(factory.CreateCertiticate(c.spec));
        const std::vector<BYTE>& der = certs.der[c.kind];
        // Bytes the card keeps that are no certificate make no certificate object.
        if (der.size() > 0x7FFFFFFF || cert->ImportCertificate(der.data(), static_cast<INT32>(der.size())) != SAR_OK)
            continue;
        m_slots.Put(CContainerSlots::CertForSpec(c.spec), std::move(cert));
    }
}

// Only the status query and the read of a reported certificate can fail the opening; a key export
// that fails inside FillPair is dropped. Pairs are filled only for an RSA or ECC container,
// signing before exchange. m_status is set last, and only on success.
uint32_t CObjectContainerMass2::Open() {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    // The certificates first: a certificate the card reports but cannot give fails the opening
    // before any slot changes.
    CardCertificates certs;
    if (uint32_t rc = ReadCertificates(status, certs)) return rc;
    // Inside the branch below, rsa false means an ECC container.
    const bool rsa = status.containerType == conspec::kTypeRSA;
    if (rsa || status.containerType == conspec::kTypeECC) {
        FillPair(conspec::kSigning, rsa, status.signKeyWord != 0,
                 certs.have[kCertSigning] ? &certs.der[kCertSigning] : nullptr);
        FillPair(conspec::kExchange, rsa, status.exchKeyWord != 0,
                 certs.have[kCertExchange] ? &certs.der[kCertExchange] : nullptr);
    }
    FillCertificates(certs);
    m_status = status;
    return SAR_OK;
}

// The slots are released before the card command. The command is sent only when the device object
// lock is obtained.
uint32_t CObjectContainerMass2::Close() {
    m_slots.ReleaseAll();
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_OK;
    try {
        skf::ObjectLock lock(*device);
        // The card's answer to the close is dropped.
        if (lock.result() == SAR_OK) (void)Commands().CloseContainer(GetMass2AppId(), m_containerId);
    } catch (...) {
        // The host object goes whatever the card says.
    }
    return SAR_OK;
}
