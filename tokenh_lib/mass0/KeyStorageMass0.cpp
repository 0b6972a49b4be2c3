/*
 * Moves Mass0 key numbers between key objects and their key files, each file named by the value
 * file identifier of the key's record. Public keys leave through an export blob and come back
 * through an import blob. The PCIe slot key's private key file is parsed on the host into a
 * private-key blob. Each step refuses a missing key, record or command set before it touches the
 * device.
 */
#include "tokenh_lib/mass0/KeyStorageMass0.h"

#include <cstring>
#include <vector>

#include "tokenh_lib/key/KeyAttributeFields.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// A public key's file is read by anyone and written (and deleted) by the user only.
constexpr unsigned char kAnyone = 0x0F;
constexpr unsigned char kUserPin = 0x11;

// Keeps the exponent of a key's record over the one the key file reports (the card's key files
// record 65537 whatever the key's exponent).
void KeepRecordedExponent(const CAttributeList* list, Struct_RSAPUBLICKEYBLOB& blob) {
    // Runs after RSA_Export, so the record's exponent overwrites the one read from the file.
    if (list) keyfields::AttrToField(*list, CKA_PUBLIC_EXPONENT, blob.PublicExponent, sizeof(blob.PublicExponent));
}

}  // namespace

uint32_t BehavorObjectSaveValueMass0RSAPub::SaveValue() {
    if (!m_key || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB blob;
    if (ULONG rc = m_key->Export(&blob)) return rc;
    return CRSAMass0Base::RSA_Import(m_mass, m_property->ValueFileId(), kAnyone, kUserPin, &blob);
}

uint32_t BehavorObjectLoadValueMass0RSAPub::LoadValue() {
    if (!m_key || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB blob;
    // Zeroed so that fields RSA_Export does not write carry no leftover stack bytes into Import.
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = CRSAMass0Base::RSA_Export(m_mass, m_property->ValueFileId(), m_property->ValueLength(), &blob))
        return rc;
    KeepRecordedExponent(m_key->GetAttrList(), blob);
    return m_key->Import(&blob);
}

uint32_t BehavorObjectSaveValueMass0ECCPub::SaveValue() {
    if (!m_key || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    Struct_ECCPUBLICKEYBLOB blob;
    if (ULONG rc = m_key->Export(&blob)) return rc;
    return CApduMgrMass0SM2::SM2_Import(m_mass, m_property->ValueFileId(), kAnyone, kUserPin, &blob);
}

uint32_t BehavorObjectLoadValueMass0ECCPub::LoadValue() {
    if (!m_key || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = CApduMgrMass0SM2::SM2_Export(m_mass, m_property->ValueFileId(), m_property->ValueLength(), &blob))
        return rc;
    return m_key->Import(&blob);
}

uint32_t BehavorObjectLoadValueMass0RSAPrvPCIE::LoadValue() {
    if (!m_key || !m_property || !m_mass) return SAR_INVALIDPARAMERR;
    unsigned int size = 0;
    // Selects the key file and reports its length, which sizes the read; on failure it returns
    // before any buffer exists.
    if (uint32_t rc = m_mass->SelectEF_AssertLen(m_property->ValueFileId(), size)) return rc;
    std::vector<unsigned char> file;
    file.reserve(size);
    uint32_t rc = m_mass->BinaryRead(size, file, NOPREVILEGE);
    Struct_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (rc == SAR_OK) {
        // 343 = 11 header + 5 parts of 64 + 4 part headers of 3. A 2048-bit file needs 11 + 5*128
        // + 4*3 = 663 bytes.
        const bool is1024 = file.size() == 343;
        const size_t half = is1024 ? 64 : 128;
        blob.AlgID = 0x00010000;
        blob.BitLen = is1024 ? 1024 : 2048;
        BYTE* parts[] = {blob.Prime2, blob.Prime1, blob.Coefficient, blob.Prime2Exponent, blob.Prime1Exponent};
        ByteReader r(file);
        bool ok = r.skip(11);
        for (size_t i = 0; ok && i < 5; ++i) {
            if (i) ok = r.skip(3);
            // Each part fills the last half bytes of its field, so any earlier bytes stay zero
            // from the memset.
            ok = ok && r.readBytes(parts[i] + sizeof(blob.Prime1) - half, half);
        }
        // The key gets the blob only when all five parts were read; a short file leaves the key
        // unchanged and answers SAR_FAIL.
        if (ok)
            m_key->SetRSAPRIVATEKEYBLOB(blob);
        else
            rc = SAR_FAIL;
    }
    // The blob and the read buffer are both wiped, whether parsing worked or failed.
    SecureWipe(&blob, sizeof(blob));
    SecureWipe(file.data(), file.capacity());
    return rc;
}
