// The exported functions of the Crypt interface. Each one writes its entry line, runs the
// static method of its operation class inside CryptGuarded (no exception leaves an export) and
// writes its exit line; the work lives in the classes.
#include "include/cryptapi.h"

#include "cryptapilib/Crypt_GetCertStatus.h"
#include "cryptapilib/crypt/CryptBase64.h"
#include "cryptapilib/crypt/CryptContainerLookup.h"
#include "cryptapilib/crypt/CryptEncrypt.h"
#include "cryptapilib/crypt/CryptEnvelope.h"
#include "cryptapilib/crypt/CryptErrorMsg.h"
#include "cryptapilib/crypt/CryptGetCertInfo.h"
#include "cryptapilib/crypt/CryptGuard.h"
#include "cryptapilib/crypt/CryptHandshake.h"
#include "cryptapilib/crypt/CryptLog.h"
#include "cryptapilib/crypt/CryptLogin.h"
#include "cryptapilib/crypt/CryptSign.h"
#include "cryptapilib/crypt/CryptSignedData.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "linux/SharedLocks.h"
#include "util/ErrorCodes.h"

// The log frame of one export, attributed to this file.
#define CRYPT_EXPORT_LOG(name) CCryptExportLog log(__FILE__, __LINE__, name)

namespace {

// Provider type and flags with which Crypt_OpenLoginIPGroup opens its container.
constexpr uint32_t kIpGroupProvType = 2050;

}  // namespace

extern "C" {

// ---- contexts and log-in

int Crypt_OpenDevice(void** phProv, const char* pszContainer, const char* pszProvider, uint32_t dwProvType,
                     uint32_t dwFlags) {
    // CRYPT_EXPORT_LOG declares the local log with this file and line; the chain below adds each
    // parameter by name, and Enter writes the entry line before any work runs.
    CRYPT_EXPORT_LOG("Crypt_OpenDevice");
    log.Ptr("phProv", phProv)
        .Text("pszContainer", pszContainer)
        .Text("pszProvider", pszProvider)
        .Num("dwProvType", dwProvType)
        .Num("dwFlags", dwFlags)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        // Null container and provider names are passed on as empty strings, so the operation class
        // never receives a null name.
        return CCrypt_OpenDevice::L_Crypt_OpenDevice0(phProv, pszContainer ? pszContainer : "",
                                                      pszProvider ? pszProvider : "", dwProvType, dwFlags);
    }));
}

int Crypt_OpenLoginIPGroup(const void* /*pReserved1*/, const void* /*pReserved2*/, const void* /*pReserved3*/,
                           void** phProv, const char* pszContainer) {
    // The three reserved pointers are ignored. This export writes only its own entry line and
    // opens through Crypt_OpenDevice with an empty provider, type kIpGroupProvType and flags 0;
    // Crypt_OpenDevice then writes its own entry and exit lines.
    CRYPT_EXPORT_LOG("Crypt_OpenLoginIPGroup");
    log.Enter();
    return Crypt_OpenDevice(phProv, pszContainer, "", kIpGroupProvType, 0);
}

int Crypt_CloseDevice(void* hProv) {
    CRYPT_EXPORT_LOG("Crypt_CloseDevice");
    log.Ptr("hProv", hProv).Enter();
    return log.Exit(CryptGuarded([&] {
        // The module section is held only inside the lambda, so it is released before log.Exit
        // writes the exit line.
        CP11ModuleLock section;
        return CCrypt_CloseDevice::L_Crypt_CloseDevice0(hProv);
    }));
}

int Crypt_Login(void* hProv, const char* pPwd) {
    // The named lock first, then the section, in the order of the PKCS#11 functions; the section
    // is held around the whole call, its log lines included. (A thread that held the section while
    // it waited for the named lock would wait for a PKCS#11 thread that holds the named lock and
    // waits for the section.)
    return CryptGuarded([&] {
        // The named lock waits up to CCryptContainerLookup::kNamedLockRetries, and whether it was
        // obtained is read only after the entry line is written.
        CP11NamedLock named(CCryptContainerLookup::kNamedLockRetries);
        CP11ModuleLock section;
        // The log object is made after both locks, so it is destroyed first, and its lines are
        // written while both locks are still held.
        CRYPT_EXPORT_LOG("Crypt_Login");
        log.Ptr("hProv", hProv).Secret("pPwd").Enter();
        // Another process held the named lock for as long as a wait for it may last.
        if (!named.Held()) return log.Exit(CRYPT_ERR_NULL_ARGUMENT);
        // The inner CryptGuarded keeps an exception from the login itself from skipping the exit
        // line; the outer one covers the locks and the log setup.
        return log.Exit(CryptGuarded([&] { return CCrypt_Login::L_Crypt_Login(hProv, pPwd); }));
    });
}

int Crypt_Logout(void* hProv) {
    // The named lock first, then the section, in the order of the PKCS#11 functions.
    return CryptGuarded([&] {
        // Unlike Crypt_Login, the named lock here is made with its default wait.
        CP11NamedLock named;
        CP11ModuleLock section;
        CRYPT_EXPORT_LOG("Crypt_Logout");
        log.Ptr("hProv", hProv).Enter();
        // Another process held the named lock for as long as a wait for it may last.
        if (!named.Held()) return log.Exit(CRYPT_ERR_NULL_ARGUMENT);
        return log.Exit(CryptGuarded([&] { return CCrypt_Logout::L_Crypt_Logout(hProv); }));
    });
}

// ---- certificates, hashing, signing and verification

uint32_t Crypt_ReadCert(void* hProv, uint32_t dwCertNum, unsigned char* pbCert, uint32_t* pcbCert) {
    CRYPT_EXPORT_LOG("Crypt_ReadCert");
    log.Ptr("hProv", hProv).Num("dwCertNum", dwCertNum).Ptr("pbCert", pbCert).Ptr("pcbCert", pcbCert).Enter();
    // rc is the final code in the unsigned return type, so the comparisons below see the same
    // value the caller gets.
    const uint32_t rc = static_cast<uint32_t>(CryptSizedResult(
        CryptGuarded([&] { return CCrypt_ReadCert::L_Crypt_ReadCert(hProv, dwCertNum, pbCert, pcbCert); })));
    // A handle that names no context and an unknown certificate number end without an exit line.
    if (rc == CRYPT_ERR_INVALID_HANDLE || rc == CRYPT_ERR_CERT_NUMBER) return rc;
    // Every other code, SKF codes included, is written through ExitUnsigned and returned.
    return log.ExitUnsigned(rc);
}

int Crypt_Hash(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwHashAlgId, unsigned char* pbHash,
               uint32_t* pcbHash) {
    CRYPT_EXPORT_LOG("Crypt_Hash");
    log.Ptr("hProv", hProv)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Num("dwHashAlgId", dwHashAlgId)
        .Ptr("pbHash", pbHash)
        .Ptr("pcbHash", pcbHash)
        .Enter();
    // ReadCert, Hash, Sign, SignHash, Encrypt and Decrypt pass their result through
    // CryptSizedResult; the verify, message and exchange exports do not.
    return log.Exit(CryptSizedResult(
        CryptGuarded([&] { return CCrypt_Hash::L_Crypt_Hash(hProv, pbData, cbData, dwHashAlgId, pbHash, pcbHash); })));
}

int Crypt_Sign(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId, uint32_t dwKeySpec,
               unsigned char* pbSignature, uint32_t* pcbSignature) {
    CRYPT_EXPORT_LOG("Crypt_Sign");
    log.Ptr("hProv", hProv)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Num("dwSignAlgId", dwSignAlgId)
        .Num("dwKeySpec", dwKeySpec)
        .Ptr("pbSignature", pbSignature)
        .Ptr("pcbSignature", pcbSignature)
        .Enter();
    return log.Exit(CryptSizedResult(CryptGuarded([&] {
        // The algorithm and key spec pass through unchecked here; L_Crypt_Sign refuses algorithms
        // other than 5 and 6 before hashing anything.
        return CCrypt_Sign::L_Crypt_Sign(hProv, pbData, cbData, dwSignAlgId, dwKeySpec, pbSignature, pcbSignature);
    })));
}

int Crypt_SignHash(void* hProv, const unsigned char* pbHash, uint32_t cbHash, uint32_t dwSignAlgId, uint32_t dwKeySpec,
                   unsigned char* pbSignature, uint32_t* pcbSignature) {
    CRYPT_EXPORT_LOG("Crypt_SignHash");
    log.Ptr("hProv", hProv)
        .Ptr("pbHash", pbHash)
        .Num("cbHash", cbHash)
        .Num("dwSignAlgId", dwSignAlgId)
        .Num("dwKeySpec", dwKeySpec)
        .Ptr("pbSignature", pbSignature)
        .Ptr("pcbSignature", pcbSignature)
        .Enter();
    return log.Exit(CryptSizedResult(CryptGuarded([&] {
        // A hash given here is signed as it stands, so DigestInfo accepts it only at the digest's
        // own length: 20 bytes for algorithm 6, 16 for algorithm 5.
        return CCrypt_SignHash::L_Crypt_SignHash(hProv, pbHash, cbHash, dwSignAlgId, dwKeySpec, pbSignature,
                                                 pcbSignature);
    })));
}

int Crypt_VerifySign(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId,
                     uint32_t dwKeySpec, const unsigned char* pbSignature, uint32_t cbSignature,
                     const unsigned char* pbPubKeyInfo, uint32_t cbPubKeyInfo) {
    CRYPT_EXPORT_LOG("Crypt_VerifySign");
    log.Ptr("hProv", hProv)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Num("dwSignAlgId", dwSignAlgId)
        .Num("dwKeySpec", dwKeySpec)
        .Ptr("pbSignature", pbSignature)
        .Num("cbSignature", cbSignature)
        .Ptr("pbPubKeyInfo", pbPubKeyInfo)
        .Num("cbPubKeyInfo", cbPubKeyInfo)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        // pbPubKeyInfo is handed on as the DER certificate that L_Crypt_VerifyHash reads the key
        // from, so dwKeySpec must be the certificate key spec.
        return CCrypt_VerifySign::L_Crypt_VerifySign(hProv, pbData, cbData, dwSignAlgId, dwKeySpec, pbSignature,
                                                     cbSignature, pbPubKeyInfo, cbPubKeyInfo);
    }));
}

// ---- PKCS#7 signed and enveloped messages

int Crypt_SignData(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId,
                   const DATE_TIME* signTime, uint32_t dwFlags, unsigned char* pbSignedData, uint32_t* pcbSignedData) {
    CRYPT_EXPORT_LOG("Crypt_SignData");
    log.Ptr("hProv", hProv)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Num("dwSignAlgId", dwSignAlgId)
        .Ptr("signTime", signTime)
        .Num("dwFlags", dwFlags)
        .Ptr("pbSignedData", pbSignedData)
        .Ptr("pcbSignedData", pcbSignedData)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        // signTime is logged as a pointer and passed on, but L_Crypt_SignData does not read it.
        return CCrypt_SignData::L_Crypt_SignData(hProv, pbData, cbData, dwSignAlgId, signTime, dwFlags, pbSignedData,
                                                 pcbSignedData);
    }));
}

int Crypt_VerifySignedData(void* hProv, const unsigned char* pbSignedData, uint32_t cbSignedData, uint32_t dwFlags,
                           const unsigned char* pbData, uint32_t cbData, const unsigned char* pbCert, uint32_t cbCert) {
    CRYPT_EXPORT_LOG("Crypt_VerifySignedData");
    log.Ptr("hProv", hProv)
        .Ptr("pbSignedData", pbSignedData)
        .Num("cbSignedData", cbSignedData)
        .Num("dwFlags", dwFlags)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Ptr("pbCert", pbCert)
        .Num("cbCert", cbCert)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        // A non-empty pbCert decides the signer's certificate over any the message carries; null
        // or length 0 lets the message's own certificate or the container's be used.
        return CCrypt_VerifySignedData::L_Crypt_VerifySignedData(hProv, pbSignedData, cbSignedData, dwFlags, pbData,
                                                                 cbData, pbCert, cbCert);
    }));
}

int Crypt_EnvelopData(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwEncAlgId,
                      const unsigned char* pbRecipientCert, uint32_t cbRecipientCert, uint32_t dwSignAlgId,
                      const DATE_TIME* pTime, uint32_t dwFlags, unsigned char* pbEnvelopedData,
                      uint32_t* pcbEnvelopedData) {
    CRYPT_EXPORT_LOG("Crypt_EnvelopData");
    // pTime is not among the logged values, though it is still passed to the operation.
    log.Ptr("hProv", hProv)
        .Ptr("pbData", pbData)
        .Num("cbData", cbData)
        .Num("dwEncAlgId", dwEncAlgId)
        .Ptr("pbRecipientCert", pbRecipientCert)
        .Num("cbRecipientCert", cbRecipientCert)
        .Num("dwSignAlgId", dwSignAlgId)
        .Num("dwFlags", dwFlags)
        .Ptr("pbEnvelopedData", pbEnvelopedData)
        .Ptr("pcbEnvelopedData", pcbEnvelopedData)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        return CCrypt_EnvelopData::L_Crypt_EnvelopData(hProv, pbData, cbData, dwEncAlgId, pbRecipientCert,
                                                       cbRecipientCert, dwSignAlgId, pTime, dwFlags, pbEnvelopedData,
                                                       pcbEnvelopedData);
    }));
}

int Crypt_VerifyEnvelopedData(void* hProv, const unsigned char* pbEnvelopedData, uint32_t cbEnvelopedData,
                              const unsigned char* pbEncedData, uint32_t cbEncedData, const unsigned char* pbCert,
                              uint32_t cbCert, unsigned char* pbData, uint32_t* pcbData) {
    CRYPT_EXPORT_LOG("Crypt_VerifyEnvelopedData");
    log.Ptr("hProv", hProv)
        .Ptr("pbEnvelopedData", pbEnvelopedData)
        .Num("cbEnvelopedData", cbEnvelopedData)
        .Ptr("pbEncedData", pbEncedData)
        .Num("cbEncedData", cbEncedData)
        .Ptr("pbCert", pbCert)
        .Num("cbCert", cbCert)
        .Ptr("pbData", pbData)
        .Ptr("pcbData", pcbData)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        return CCrypt_VerifyEnvelopedData::L_Crypt_VerifyEnvelopedData(
            hProv, pbEnvelopedData, cbEnvelopedData, pbEncedData, cbEncedData, pbCert, cbCert, pbData, pcbData);
    }));
}

// ---- symmetric encryption

int Crypt_Encrypt(void* hProv, uint32_t dwAlgId, const unsigned char* pbKey, const unsigned char* pbIn, uint32_t cbIn,
                  unsigned char* pbOut, uint32_t* pcbOut, const char* pszIV) {
    CRYPT_EXPORT_LOG("Crypt_Encrypt");
    // None of the arguments is handed to the log, so the key, the data and the IV stay out of it.
    log.EnterNameOnly();
    return log.Exit(CryptSizedResult(CryptGuarded([&] {
                        return CCrypt_Encrypt::L_Crypt_Encrypt(hProv, dwAlgId, pbKey, pbIn, cbIn, pbOut, pcbOut, pszIV);
                    })),
                    " Exit nRet = ");
}

int Crypt_Decrypt(void* hProv, uint32_t dwAlgId, const unsigned char* pbKey, const unsigned char* pbIn, uint32_t cbIn,
                  unsigned char* pbOut, uint32_t* pcbOut, const char* pszIV) {
    CRYPT_EXPORT_LOG("Crypt_Decrypt");
    log.EnterNameOnly();
    return log.Exit(CryptSizedResult(CryptGuarded([&] {
                        // Decryption is the same class's L_Crypt_Decrypt, with the same arguments
                        // as encryption.
                        return CCrypt_Encrypt::L_Crypt_Decrypt(hProv, dwAlgId, pbKey, pbIn, cbIn, pbOut, pcbOut, pszIV);
                    })),
                    " Exit nRet = ");
}

// ---- the hello-and-authentication exchange

int Crypt_ClientHello(void* hProv, uint32_t dwFlags, unsigned char* pbClientHello, uint32_t* pcbClientHello) {
    CRYPT_EXPORT_LOG("Crypt_ClientHello");
    log.Ptr("hProv", hProv)
        .Num("dwFlags", dwFlags)
        .Ptr("pbClientHello", pbClientHello)
        .Ptr("pcbClientHello", pcbClientHello)
        .Enter();
    return log.Exit(CryptGuarded(
        [&] { return CCrypt_ClientHello::L_Crypt_ClientHello(hProv, dwFlags, pbClientHello, pcbClientHello); }));
}

int Crypt_ServerHello(void* hProv, const unsigned char* pbClientHello, uint32_t cbClientHello,
                      unsigned char* pbServerHello, uint32_t* pcbServerHello, unsigned char* pbServerRandom,
                      uint32_t* pcbServerRandom) {
    CRYPT_EXPORT_LOG("Crypt_ServerHello");
    log.Ptr("hProv", hProv)
        .Ptr("pbClientHello", pbClientHello)
        .Num("cbClientHello", cbClientHello)
        .Ptr("pbServerHello", pbServerHello)
        .Ptr("pcbServerHello", pcbServerHello)
        .Ptr("pbServerRandom", pbServerRandom)
        .Ptr("pcbServerRandom", pcbServerRandom)
        .Enter();
    // pbServerRandom is filled here, and Crypt_ServerAuth takes a server random as one of its
    // inputs.
    return log.Exit(CryptGuarded([&] {
        return CCrypt_ServerHello::L_Crypt_ServerHello(hProv, pbClientHello, cbClientHello, pbServerHello,
                                                       pcbServerHello, pbServerRandom, pcbServerRandom);
    }));
}

int Crypt_ClientAuth(void* hProv, const unsigned char* pbServerHello, uint32_t cbServerHello,
                     unsigned char* pbClientAuth, uint32_t* pcbClientAuth) {
    CRYPT_EXPORT_LOG("Crypt_ClientAuth");
    log.Ptr("hProv", hProv)
        .Ptr("pbServerHello", pbServerHello)
        .Num("cbServerHello", cbServerHello)
        .Ptr("pbClientAuth", pbClientAuth)
        .Ptr("pcbClientAuth", pcbClientAuth)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        return CCrypt_ClientAuth::L_Crypt_ClientAuth(hProv, pbServerHello, cbServerHello, pbClientAuth, pcbClientAuth);
    }));
}

int Crypt_ServerAuth(void* hProv, const unsigned char* pbClientAuth, uint32_t cbClientAuth,
                     const unsigned char* pbServerRandom, uint32_t cbServerRandom, unsigned char* pbClientInfo,
                     uint32_t* pcbClientInfo, unsigned char* pbSessionKey, uint32_t* pcbSessionKey) {
    CRYPT_EXPORT_LOG("Crypt_ServerAuth");
    log.Ptr("hProv", hProv)
        .Ptr("pbClientAuth", pbClientAuth)
        .Num("cbClientAuth", cbClientAuth)
        .Ptr("pbServerRandom", pbServerRandom)
        .Num("cbServerRandom", cbServerRandom)
        .Ptr("pbClientInfo", pbClientInfo)
        .Ptr("pcbClientInfo", pcbClientInfo)
        .Ptr("pbSessionKey", pbSessionKey)
        .Ptr("pcbSessionKey", pcbSessionKey)
        .Enter();
    return log.Exit(CryptGuarded([&] {
        return CCrypt_ServerAuth::L_Crypt_ServerAuth(hProv, pbClientAuth, cbClientAuth, pbServerRandom, cbServerRandom,
                                                     pbClientInfo, pcbClientInfo, pbSessionKey, pcbSessionKey);
    }));
}

// ---- the rest

int Crypt_FindUserCert(void* hProv, const unsigned char* pbUserInfo, uint32_t cbUserInfo, uint32_t dwKeySpec,
                       unsigned char* pbCert, uint32_t* pcbCert) {
    CRYPT_EXPORT_LOG("Crypt_FindUserCert");
    // The arguments are written to the entry line even though none of them is read.
    log.Ptr("hProv", hProv)
        .Ptr("pbUserInfo", pbUserInfo)
        .Num("cbUserInfo", cbUserInfo)
        .Num("dwKeySpec", dwKeySpec)
        .Ptr("pbCert", pbCert)
        .Ptr("pcbCert", pcbCert)
        .Enter();
    // Finding a user certificate by its information is not offered; nothing is looked at.
    return log.Exit(static_cast<int>(SAR_NOTSUPPORTYETERR));
}

int Crypt_BinaryToBase64String(const unsigned char* pbBinary, uint32_t cbBinary, uint32_t dwFlags, char* pszString,
                               uint32_t* pcchString) {
    // The Base64 and error-message exports write no log lines; they only run the operation inside
    // CryptGuarded.
    return CryptGuarded([&] {
        return CCrypt_BinaryToBase64String::L_Crypt_BinaryToBase64String(pbBinary, cbBinary, dwFlags, pszString,
                                                                         pcchString);
    });
}

int Crypt_Base64StringToBinary(const char* pszString, uint32_t cchString, unsigned char* pbBinary,
                               uint32_t* pcbBinary) {
    return CryptGuarded([&] {
        return CCrypt_BinaryToBase64String::L_Crypt_Base64StringToBinary(pszString, cchString, pbBinary, pcbBinary);
    });
}

int Crypt_GetErrorMsg(int32_t nErrCode, char* pszMsg, int32_t nMsgLen) {
    return CryptGuarded([&] { return CCrypt_GetErrorMsg::L_Crypt_GetErrorMsg(nErrCode, pszMsg, nMsgLen); });
}

int GetCertInfo(int32_t nCertLen, const unsigned char* Cert, int32_t CertInfoNo, int32_t* IntOutData,
                int32_t* OutDataLen, char* CertInfo) {
    CRYPT_EXPORT_LOG("GetCertInfo");
    log.Int("nCertLen", nCertLen)
        .Ptr("Cert", Cert)
        .Int("CertInfoNo", CertInfoNo)
        .Ptr("IntOutData", IntOutData)
        .Ptr("OutDataLen", OutDataLen)
        .Ptr("CertInfo", CertInfo)
        .Enter();
    return log.Exit(CryptGuarded(
        [&] { return CCrypt_GetCertInfo::L_Crypt_GetCertInfo(nCertLen, Cert, CertInfoNo, OutDataLen, CertInfo); }));
}

int Crypt_GetCertStatus(void* hProv, const unsigned char* pbCert, uint32_t cbCert, uint32_t dwFlags,
                        uint32_t* pdwStatus) {
    CRYPT_EXPORT_LOG("Crypt_GetCertStatus");
    // Only the name goes to the log; the certificate, flags and status pointer are not handed to
    // it.
    log.EnterNameOnly();
    return log.Exit(CryptGuarded(
        [&] { return CCrypt_GetCertStatus::L_Crypt_GetCertStatus(hProv, pbCert, cbCert, dwFlags, pdwStatus); }));
}

}  // extern "C"
