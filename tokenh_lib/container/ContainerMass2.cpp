#include "tokenh_lib/container/ContainerMass2.h"

#include <cstring>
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
constexpr int kCertSigning = 1;
constexpr int kCertCA = 2;

// ExportPublicKey selects the signing key with 0 and the exchange key with 1.
unsigned char Selector(ULONG keySpec) { return keySpec == conspec::kSigning ? 0 : 1; }

// The RSA public key of a DER certificate; false when it does not parse.
bool KeyOfCertificate(const std::vector<BYTE>& der, Struct_RSAPUBLICKEYBLOB& blob) {
    CAsn1CertX509 cert;
    if (der.empty() || der.size() > 0x7FFFFFFF || cert.Set(der.data(), static_cast<int>(der.size())) != 0) return false;
    std::memset(&blob, 0, sizeof(blob));
    cert.Export(blob);
    return blob.BitLen != 0;
}

}  // namespace

CObjectContainerMass2::CObjectContainerMass2(CApplicationMass2* app, CUKeyBase* device)
    : CObjectContainerBase(app, device, true) {
    SetObjectName("ObjectContainerMass2");
}

CObjectContainerMass2::~CObjectContainerMass2() = default;

CApplicationMass2* CObjectContainerMass2::GetAppMass2() const { return dynamic_cast<CApplicationMass2*>(GetApp()); }

uint16_t CObjectContainerMass2::GetMass2AppId() const {
    CApplicationMass2* app = GetAppMass2();
    return app ? app->AppId() : 0xFFFF;
}

CApduMgrMass2 CObjectContainerMass2::Commands() const {
    CApduMgrMass2 mgr;
    mgr.m_device = GetUKey();
    return mgr;
}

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

uint32_t CObjectContainerMass2::RefreshStatus() {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    if (uint32_t rc = Commands().GetContainerInfo(GetMass2AppId(), name.c_str(), &status)) return rc;
    m_status = status;
    return SAR_OK;
}

uint32_t CObjectContainerMass2::PublicKeyFromCard(ULONG keySpec, bool rsa, CPkcsBase** key) {
    *key = nullptr;
    std::vector<BYTE> answer;
    if (uint32_t rc = Commands().ExportPublicKey(GetMass2AppId(), m_containerId, Selector(keySpec), answer)) return rc;
    ByteReader r(answer.data(), answer.size());
    uint32_t bits = 0;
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
        CObjectKeyPubRSAMass2* pub = factory.CreatePubRSA(keySpec);
        if (!pub) return SAR_INVALIDPARAMERR;
        pub->AddRef();
        if (uint32_t rc = pub->Import(&blob)) {
            pub->Release();
            return rc;
        }
        *key = pub;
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
    CObjectKeyPubECCMass2* pub = factory.CreatePubECC(keySpec);
    if (!pub) return SAR_INVALIDPARAMERR;
    pub->AddRef();
    if (uint32_t rc = pub->Import(&blob)) {
        pub->Release();
        return rc;
    }
    *key = pub;
    return SAR_OK;
}

uint32_t CObjectContainerMass2::Open() {
    Struct_cosCONTAINERINFO_status status;
    const std::string name = ContainerName();
    CApduMgrMass2 mgr = Commands();
    const uint16_t app = GetMass2AppId();
    if (uint32_t rc = mgr.GetContainerInfo(app, name.c_str(), &status)) return rc;

    // The certificates first: a certificate the card reports but cannot give fails the opening
    // before any slot changes. The CA certificate is optional.
    std::vector<BYTE> certs[3];
    bool have[3] = {false, false, false};
    if (status.signCertPresent) {
        if (uint32_t rc = mgr.ExportCertificate(app, m_containerId, kCertSigning, certs[kCertSigning])) return rc;
        have[kCertSigning] = true;
    }
    if (status.exchCertPresent) {
        if (uint32_t rc = mgr.ExportCertificate(app, m_containerId, kCertExchange, certs[kCertExchange])) return rc;
        have[kCertExchange] = true;
    }
    have[kCertCA] = mgr.ExportCertificate(app, m_containerId, kCertCA, certs[kCertCA]) == SAR_OK && !certs[kCertCA].empty();

    FactoryContainerMass2 factory(this);
    struct Pair {
        ULONG spec;
        uint32_t keyWord;
        int cert;
    };
    const Pair pairs[] = {{conspec::kSigning, status.signKeyWord, kCertSigning},
                          {conspec::kExchange, status.exchKeyWord, kCertExchange}};
    for (const Pair& pair : pairs) {
        const bool rsa = status.containerType == conspec::kTypeRSA;
        if (!rsa && status.containerType != conspec::kTypeECC) break;
        CPkcsBase* pub = nullptr;
        if (pair.keyWord) {
            // The card's own answer; one it cannot give leaves the slot to the certificate.
            (void)PublicKeyFromCard(pair.spec, rsa, &pub);
            if (rsa) {
                CObjectKeyPrvRSAMass2* prv = factory.CreatePrvRSA(pair.spec);
                prv->AddRef();
                // The private key knows its size from the public key, so that a size query
                // needs no card command.
                Struct_RSAPUBLICKEYBLOB blob;
                if (auto* rsaPub = dynamic_cast<CObjectKeyPubRSABase*>(pub))
                    if (rsaPub->Export(&blob) == SAR_OK) prv->Import(&blob);
                m_slots.Put(CContainerSlots::ForSpec(pair.spec, CContainerSlots::kPrvRsaExch, CContainerSlots::kPrvRsaSign),
                            prv);
            } else {
                CObjectKeyPrvECCMass2* prv = factory.CreatePrvECC(pair.spec);
                prv->AddRef();
                m_slots.Put(CContainerSlots::ForSpec(pair.spec, CContainerSlots::kPrvEccExch, CContainerSlots::kPrvEccSign),
                            prv);
            }
        }
        Struct_RSAPUBLICKEYBLOB fromCert;
        if (rsa && have[pair.cert] && KeyOfCertificate(certs[pair.cert], fromCert)) {
            // The certificate's key stands for the pair whatever the card's answer was.
            CObjectKeyPubRSAMass2* certKey = factory.CreatePubRSA(pair.spec);
            certKey->AddRef();
            if (certKey->Import(&fromCert) == SAR_OK) {
                if (pub) pub->Release();
                pub = certKey;
            } else {
                certKey->Release();
            }
        }
        if (pub) {
            m_slots.Put(rsa ? CContainerSlots::ForSpec(pair.spec, CContainerSlots::kPubRsaExch,
                                                       CContainerSlots::kPubRsaSign)
                            : CContainerSlots::ForSpec(pair.spec, CContainerSlots::kPubEccExch,
                                                       CContainerSlots::kPubEccSign),
                        pub);
        }
    }

    const struct {
        int kind;
        ULONG spec;
    } order[] = {{kCertExchange, conspec::kExchange}, {kCertSigning, conspec::kSigning}, {kCertCA, conspec::kCA}};
    for (const auto& c : order) {
        if (!have[c.kind]) continue;
        CObjectCertificateMass2* cert = factory.CreateCertiticate(c.spec);
        cert->AddRef();
        const std::vector<BYTE>& der = certs[c.kind];
        // Bytes the card keeps that are no certificate make no certificate object.
        if (der.size() > 0x7FFFFFFF ||
            cert->ImportCertificate(der.data(), static_cast<INT32>(der.size())) != SAR_OK) {
            cert->Release();
            continue;
        }
        m_slots.Put(CContainerSlots::CertForSpec(c.spec), cert);
    }
    m_status = status;
    return SAR_OK;
}

uint32_t CObjectContainerMass2::Close() {
    m_slots.ReleaseAll();
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_OK;
    try {
        skf::ObjectLock lock(*device);
        if (lock.result() == SAR_OK) (void)Commands().CloseContainer(GetMass2AppId(), m_containerId);
    } catch (...) {
        // The host object goes whatever the card says.
    }
    return SAR_OK;
}
