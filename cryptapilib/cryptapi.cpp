// The exported functions of the Crypt interface. Each one writes its entry line, runs the
// static method of its operation class inside CryptGuarded (no exception leaves an export) and
// writes its exit line; the work lives in the classes.
#include "include/cryptapi.h"

#include "cryptapilib/Crypt_GetCertStatus.h"
#include "cryptapilib/crypt/CryptBase64.h"
#include "cryptapilib/crypt/CryptErrorMsg.h"
#include "cryptapilib/crypt/CryptGetCertInfo.h"
#include "cryptapilib/crypt/CryptGuard.h"
#include "cryptapilib/crypt/CryptLog.h"
#include "util/ErrorCodes.h"

// The log frame of one export, attributed to this file.
#define CRYPT_EXPORT_LOG(name) CCryptExportLog log(__FILE__, __LINE__, name)

extern "C" {

int Crypt_FindUserCert(void* hProv, const unsigned char* pbUserInfo, uint32_t cbUserInfo, uint32_t dwKeySpec,
                       unsigned char* pbCert, uint32_t* pcbCert) {
    CRYPT_EXPORT_LOG("Crypt_FindUserCert");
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
    return log.Exit(CryptGuarded([&] {
        return CCrypt_GetCertInfo::L_Crypt_GetCertInfo(nCertLen, Cert, CertInfoNo, OutDataLen, CertInfo);
    }));
}

int Crypt_GetCertStatus(void* hProv, const unsigned char* pbCert, uint32_t cbCert, uint32_t dwFlags,
                        uint32_t* pdwStatus) {
    CRYPT_EXPORT_LOG("Crypt_GetCertStatus");
    log.EnterNameOnly();
    return log.Exit(CryptGuarded([&] {
        return CCrypt_GetCertStatus::L_Crypt_GetCertStatus(hProv, pbCert, cbCert, dwFlags, pdwStatus);
    }));
}

}  // extern "C"
