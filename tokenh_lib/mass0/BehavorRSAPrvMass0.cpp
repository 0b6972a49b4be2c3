/*
 * Private RSA operations on a Mass0 key whose private half lives in its value file on the card.
 * ImportPrivateKey exports the key object's blob and writes it into that file. DeEnvelope uses the
 * key object's own Decrypt to recover a PKCS#1 type-2 block, unpads the session key and deciphers
 * the data on the device. BehavorRSAPrvDecryptMass0 runs the raw private operation on the card,
 * with the rsaprv helpers answering size queries and delivering the result.
 */
#include "tokenh_lib/mass0/BehavorRSAPrvMass0.h"

#include <algorithm>
#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"
#include "tokenh_lib/key/EnvelopeBlocks.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Passed as both rights arguments of RSA_Import.
constexpr unsigned char kUserRight = 0x11;

}  // namespace

using rsaprv::Deliver;
using rsaprv::SizeAnswered;

ULONG BehavorRSAPrvMass0::ImportPrivateKey() {
    Struct_RSAPRIVATEKEYBLOB blob;
    // The blob is zeroed before Export fills it.
    std::memset(&blob, 0, sizeof(blob));
    ULONG rc = m_key->Export(&blob);
    const uint16_t fid = Mass0ValueFile(m_key);
    // The file is checked only after a successful export; the blob is wiped on every path.
    if (rc == SAR_OK && !fid) rc = SAR_INVALIDPARAMERR;
    if (rc == SAR_OK) rc = CRSAMass0Base::RSA_Import(m_mass, fid, kUserRight, kUserRight, &blob);
    SecureWipe(&blob, sizeof(blob));
    return rc;
}

ULONG BehavorRSAPrvMass0::DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                                     ULONG dataLength, std::vector<BYTE>& out) {
    // A partial block is refused before the key is used.
    if (dataLength % 16) return SAR_INDATALENERR;
    SecureBytes block(1024);
    ULONG blockLength = static_cast<ULONG>(block.size());
    // The key object's own Decrypt yields the padded block.
    if (ULONG rc = m_key->Decrypt(wrappedKey, wrappedLength, block.data(), &blockLength)) return rc;
    SecureBytes sessionKey(block.size());
    size_t n = 0;
    // min keeps the unpad within the buffer; an empty session key (n of 0) is refused with
    // SAR_RSADECERR.
    if (!pkcs1::Type2Unpad(block.data(), std::min<size_t>(blockLength, block.size()), sessionKey.data(),
                           sessionKey.size(), &n) ||
        n < 1)
        return SAR_RSADECERR;
    return DecipherEnvelopeBlocks(m_key->GetUKey(), algId, sessionKey.data(), static_cast<ULONG>(n), data, dataLength,
                                  out);
}

ULONG BehavorRSAPrvDecryptMass0::Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    const ULONG bits = m_key->GetModulusBits();
    // Both 0 and 0xFFFFFFFF are treated as an unknown key size.
    if (bits == 0xFFFFFFFF || bits == 0) return SAR_UNKNOWNERR;
    // For example, 2048 bits give k = 256 bytes, the size answered and delivered.
    const ULONG k = bits / 8;
    ULONG rc;
    // The size answer comes before the file and data checks, so a size query needs neither.
    if (SizeAnswered(k, out, outLength, rc)) return rc;
    const uint16_t fid = Mass0ValueFile(m_key);
    if (!fid || !data) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> result;
    result.reserve(k);
    rc = CRSAMass0Base::RSA_Decrypt(m_mass, bits, fid, data, length, result);
    if (rc == SAR_OK) rc = Deliver(result, k, out, outLength);
    // The card's result is wiped over its whole capacity whether delivery succeeded or not.
    SecureWipe(result.data(), result.capacity());
    return rc;
}
