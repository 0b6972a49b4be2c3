#pragma once
#include <cstdint>

// Opening, sharing and closing of Crypt contexts, and the user log-in and log-out through them.
// Opens of equal container path, provider name, provider type and flags share one context.

class CCrypt_OpenDevice {
public:
    CCrypt_OpenDevice() = delete;
    // Finds the context of the four values or opens a new one (the second lookup and the opening
    // under the named lock, then g_p11_cs: the order of the PKCS#11 functions); stores its handle
    // and adds a reference. 4 for a null handle pointer or the named lock not taken in its time,
    // else 0 or the lookup's code.
    static int L_Crypt_OpenDevice0(void** phProv, const char* container, const char* provider, uint32_t provType,
                                   uint32_t flags);
};

class CCrypt_CloseDevice {
public:
    CCrypt_CloseDevice() = delete;
    // Releases one open of the context (3 when the handle names none); the last close destroys it.
    static int L_Crypt_CloseDevice0(void* hProv);
};

class CCrypt_Login {
public:
    CCrypt_Login() = delete;
    // 3, 4 (null PIN or the named lock not taken), 7 (empty PIN), or the result of SKF_VerifyPIN.
    // The caller that holds g_p11_cs holds the named lock already (Crypt_Login takes it first).
    // The PIN last verified through the context is not proof of a log-in by itself: it spares the
    // verification only while the key reports the user logged in.
    static int L_Crypt_Login(void* hProv, const char* pin);
};

class CCrypt_Logout {
public:
    CCrypt_Logout() = delete;
    // Clears the cached PIN and the key's security state (SKF_ClearSecureState).
    static int L_Crypt_Logout(void* hProv);
};
