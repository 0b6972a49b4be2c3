#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/SecureMemory.h"
#include "util/base_types.h"

// The Crypt operations reach the key only through the library's own SKF exports, called by their
// exported names with handles as integers, as an outside application calls them. These helpers
// hold the calls that several operations make alike.
namespace cryptskf {

inline void* Handle(uintptr_t h) { return reinterpret_cast<void*>(h); }

// The container's signing (signing true) or encryption certificate through
// SKF_ExportCertificate, its length asked first: 0, or the export's code.
int ExportCertificate(uintptr_t hContainer, bool signing, std::vector<BYTE>& cert);
// The container's CA certificate through SKF_ExportCACertificate, length first.
int ExportCACertificate(uintptr_t hContainer, std::vector<BYTE>& cert);

// Encrypts or decrypts the whole input with SKF_Encrypt or SKF_Decrypt after its init, the output
// length asked first.
int EncryptAll(void* hKey, const BYTE* iv, size_t ivLen, const BYTE* in, size_t inLen, std::vector<BYTE>& out);
// The plaintext is kept in a buffer that is wiped when released.
int DecryptAll(void* hKey, const BYTE* iv, size_t ivLen, bool padded, const BYTE* in, size_t inLen, SecureBytes& out);

// A session-key or hash handle of the SKF layer, closed with SKF_CloseHandle when the scope ends.
class CSkfKeyHandle {
public:
    CSkfKeyHandle() = default;
    ~CSkfKeyHandle();
    CSkfKeyHandle(const CSkfKeyHandle&) = delete;
    CSkfKeyHandle& operator=(const CSkfKeyHandle&) = delete;

    // The location the SKF call stores the new handle in (a handle held before is closed first).
    void** Out();
    void* Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    void* m_h = nullptr;
};

}  // namespace cryptskf
