// The Mass0 base operations on keys given by the host and on key pairs the card hands out,
// and the device information record.
#include <cstring>

#include "algrithm/BlobField.h"
#include "algrithm/UtilEcc.h"
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr ULONG kAlgRsa = 0x00010000;
constexpr ULONG kSm2Bits = 256;

}  // namespace

uint32_t CApduMass0Base::GetDeviceInfo(Struct_DEVINFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    CUKeyBase* device = GetUKey();
    if (!device) return SAR_FAIL;
    // The serial number and versions come from the key's property block, read again here: the
    // answer describes the key that is plugged in, and a key that is out gives its transfer
    // failure rather than what the host remembers of it.
    if (uint32_t rc = device->GetProperty()) return rc;
    info->Version.major = 1;
    info->Version.minor = 0;
    // "Vortan" padded with blanks to 32 characters and terminated; the rest is left as it was.
    std::memset(info->Manufacturer, ' ', 32);
    std::memcpy(info->Manufacturer, "Vortan", 6);
    info->Manufacturer[32] = '\0';
    std::memset(info->Issuer, 0, sizeof(info->Issuer));
    std::memcpy(info->Issuer, "Quellix", 7);
    // The label read when first needed, and kept as this process writes it; one the key cannot
    // give is "no label".
    (void)device->LoadDeviceInfoOnce();
    std::vector<unsigned char> label;
    device->GetLabel(label);
    static const unsigned char kNoLabel[] = {'n', 'o', ' ', 'l', 'a', 'b', 'e', 'l'};
    if (label.empty()) {
        SetDevInfoLabel(*info, kNoLabel, sizeof(kNoLabel));
    } else {
        SetDevInfoLabel(*info, label.data(), label.size());
    }
    const char* serial = device->GetSerailNumber();
    std::memset(info->SerialNumber, 0, sizeof(info->SerialNumber));
    if (serial) std::strncpy(info->SerialNumber, serial, sizeof(info->SerialNumber) - 1);
    const UKeyVersion v = device->GetVersion();
    info->HWVersion.major = v.hwMajor;
    info->HWVersion.minor = v.hwMinor;
    info->FirmwareVersion.major = v.fwMajor;
    info->FirmwareVersion.minor = v.fwMinor;
    info->AlgSymCap = 0x703;
    info->AlgAsymCap = 0x30700;
    info->AlgHashCap = 2;
    info->DevAuthAlgId = 0x101;
    info->TotalSpace = 0x20000;
    info->FreeSpace = 0xCC00;
    info->MaxECCBufferSize = 32;
    info->MaxBufferSize = 0;
    return SAR_OK;
}

uint32_t CApduMass0Base::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* privateKey, const unsigned char* data, int length,
                                  Struct_ECCSIGNATUREBLOB* signature) {
    if (!privateKey || !signature || (!data && length) || length < 0) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> dv;
    if (CUtilEcc::ConvertPrvToP(privateKey, dv) < 0 || dv.size() > 255) return SAR_INVALIDPARAMERR;
    const size_t lc = static_cast<size_t>(length) + dv.size();
    if (lc > 255) {
        SecureWipe(dv.data(), dv.size());
        return SAR_INDATALENERR;
    }
    std::vector<unsigned char> c = {0x80, 0xF6, 0x00, 0x00, static_cast<unsigned char>(lc)};
    c.insert(c.end(), data, data + length);
    c.insert(c.end(), dv.begin(), dv.end());
    SecureWipe(dv.data(), dv.size());
    std::vector<unsigned char> answer;
    uint32_t rc = SendSecret(c, &answer);
    if (rc) return rc;
    const ULONG bits = privateKey->BitLen;
    if (answer.size() < 2 * (bits / 8) ||
        !CUtilEcc::ConvertBufToSign(answer.data(), static_cast<ULONG>(answer.size()), bits, signature))
        return SAR_FAIL;
    return SAR_OK;
}

uint32_t CApduMass0Base::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                    Struct_ECCSIGNATUREBLOB* signature) {
    if (!publicKey || !signature || (!data && length) || length < 0) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> body(data, data + length);
    if (CUtilEcc::ConvertSignToBuf(signature, kSm2Bits, body) < 0 || CUtilEcc::ConvertPubToX(publicKey, body) < 0 ||
        CUtilEcc::ConvertPubToY(publicKey, body) < 0)
        return SAR_INVALIDPARAMERR;
    if (body.size() > 255) return SAR_INDATALENERR;
    std::vector<unsigned char> c = {0x80, 0xF7, 0x00, 0x00, static_cast<unsigned char>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    return Transmit_Apdu(c);
}

uint32_t CApduMass0Base::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                                        Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey || (bits != 1024 && bits != 2048)) return SAR_INVALIDPARAMERR;
    const bool small = bits == 1024;
    const unsigned char p2 = small ? 0x00 : 0x01;
    const size_t n = bits / 8, half = bits / 16;
    // Component by P1 and the length the card gives it (Le 00 stands for 256).
    const size_t lengths[7] = {4, n, half, half, half, half, half};
    std::vector<unsigned char> parts[7];
    uint32_t rc = SAR_OK;
    for (int i = 0; i < 7 && rc == SAR_OK; ++i) {
        std::vector<unsigned char> c = {0x80, 0xB6, static_cast<unsigned char>(i + 1), p2,
                                        static_cast<unsigned char>(lengths[i] & 0xFF)};
        rc = Transmit_Apdu(c, parts[i]);
        if (rc == SAR_OK && parts[i].size() != lengths[i]) rc = SAR_FAIL;
    }
    if (rc == SAR_OK) {
        using blob_field::PutRight;
        publicKey->AlgID = kAlgRsa;
        publicKey->BitLen = bits;
        PutRight(publicKey->Modulus, sizeof(publicKey->Modulus), parts[1].data(), n);
        PutRight(publicKey->PublicExponent, 4, parts[0].data(), 4);
        privateKey->AlgID = kAlgRsa;
        privateKey->BitLen = bits;
        PutRight(privateKey->PublicExponent, 4, parts[0].data(), 4);
        PutRight(privateKey->Modulus, sizeof(privateKey->Modulus), parts[1].data(), n);
        PutRight(privateKey->Prime1, sizeof(privateKey->Prime1), parts[2].data(), half);
        PutRight(privateKey->Prime2, sizeof(privateKey->Prime2), parts[3].data(), half);
        PutRight(privateKey->Prime1Exponent, sizeof(privateKey->Prime1Exponent), parts[4].data(), half);
        PutRight(privateKey->Prime2Exponent, sizeof(privateKey->Prime2Exponent), parts[5].data(), half);
        PutRight(privateKey->Coefficient, sizeof(privateKey->Coefficient), parts[6].data(), half);
    }
    for (auto& p : parts) SecureWipe(p.data(), p.size());
    return rc;
}

uint32_t CApduMass0Base::RSA_Decrypt_1024(uint16_t fileId, const unsigned char* data, unsigned int length,
                                          std::vector<unsigned char>& out) {
    // Lc is fixed by the key size: the data is one modulus-long block.
    if (!data || length != 128) return SAR_INDATALENERR;
    std::vector<unsigned char> c = {0x80, 0xB8};
    ByteWriter(c).writeU16BE(fileId);
    c.push_back(0x80);
    c.insert(c.end(), data, data + length);
    return SendRsaBlock(c, length, out);
}

uint32_t CApduMass0Base::SendRsaBlock(std::vector<unsigned char>& command, size_t blockLength,
                                      std::vector<unsigned char>& out) {
    std::vector<unsigned char> answer;
    uint32_t rc = SendSecret(command, &answer);
    // The card's answer is one block of the modulus length, nothing else.
    if (rc == SAR_OK && answer.size() != blockLength) rc = SAR_FAIL;
    if (rc == SAR_OK) out.insert(out.end(), answer.begin(), answer.end());
    SecureWipe(answer.data(), answer.size());
    return rc;
}
