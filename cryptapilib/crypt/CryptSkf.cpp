/*
 * Wraps the SKF exports that several Crypt operations call in the same way. Certificate exports
 * and whole-buffer encryption and decryption all go through ReadLengthFirst, which asks for the
 * length with a null buffer and then fills a buffer of that size. Params builds the block cipher
 * parameters that each init takes. CSkfKeyHandle closes the session-key or hash handle it holds.
 */
#include "cryptapilib/crypt/CryptSkf.h"

#include <cstring>
#include <utility>

#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace cryptskf {

namespace {

// Calls an export with a null buffer for the length, then with a buffer of that length.
template <class Buffer, class Export>
int ReadLengthFirst(Export&& call, Buffer& out) {
    ULONG len = 0;
    ULONG rc = call(nullptr, &len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    Buffer buf;
    buf.resize(len);
    rc = call(buf.data(), &len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    // A reported length above the buffer ends the call with SAR_FAIL; a shorter one trims the
    // buffer, and out is replaced only on success.
    if (len > buf.size()) return static_cast<int>(SAR_FAIL);
    buf.resize(len);
    out = std::move(buf);
    return SAR_OK;
}

BLOCKCIPHERPARAM Params(const BYTE* iv, size_t ivLen, bool padded) {
    BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof(p));
    // An IV longer than the IV field is cut to the field's size; ivLen 0 leaves the field zeroed.
    if (ivLen > sizeof(p.IV)) ivLen = sizeof(p.IV);
    if (ivLen) std::memcpy(p.IV, iv, ivLen);
    p.IVLen = static_cast<ULONG>(ivLen);
    p.PaddingType = padded ? 1 : 0;
    return p;
}

}  // namespace

int ExportCertificate(uintptr_t hContainer, bool signing, std::vector<BYTE>& cert) {
    return ReadLengthFirst(
        [&](BYTE* buf, ULONG* len) {
            return SKF_ExportCertificate(Handle(hContainer), signing ? TRUE : FALSE, buf, len);
        },
        cert);
}

int ExportCACertificate(uintptr_t hContainer, std::vector<BYTE>& cert) {
    return ReadLengthFirst([&](BYTE* buf, ULONG* len) { return SKF_ExportCACertificate(Handle(hContainer), buf, len); },
                           cert);
}

int EncryptAll(void* hKey, const BYTE* iv, size_t ivLen, const BYTE* in, size_t inLen, std::vector<BYTE>& out) {
    // Inputs above 0xFFFFFFF0 bytes are refused, so the cast of inLen to ULONG in the calls below
    // keeps its value.
    if (inLen > 0xFFFFFFF0u) return static_cast<int>(SAR_INDATALENERR);
    ULONG rc = SKF_EncryptInit(hKey, Params(iv, ivLen, true));
    if (rc != SAR_OK) return static_cast<int>(rc);
    return ReadLengthFirst(
        [&](BYTE* buf, ULONG* len) { return SKF_Encrypt(hKey, in, static_cast<ULONG>(inLen), buf, len); }, out);
}

int DecryptAll(void* hKey, const BYTE* iv, size_t ivLen, bool padded, const BYTE* in, size_t inLen, SecureBytes& out) {
    if (inLen > 0xFFFFFFF0u) return static_cast<int>(SAR_INDATALENERR);
    ULONG rc = SKF_DecryptInit(hKey, Params(iv, ivLen, padded));
    if (rc != SAR_OK) return static_cast<int>(rc);
    return ReadLengthFirst(
        [&](BYTE* buf, ULONG* len) { return SKF_Decrypt(hKey, in, static_cast<ULONG>(inLen), buf, len); }, out);
}

CSkfKeyHandle::~CSkfKeyHandle() {
    if (m_h) SKF_CloseHandle(m_h);
}

void** CSkfKeyHandle::Out() {
    // Closing the earlier handle first means that reusing the object for a new SKF call does not
    // leave the old handle open.
    if (m_h) SKF_CloseHandle(m_h);
    m_h = nullptr;
    return &m_h;
}

}  // namespace cryptskf
