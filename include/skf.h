/* GM/T 0016 smart-key (SKF) interface of token-lib, for callers in C and C++.
 *
 * Conventions of every function:
 * - The result is 0 (SAR_OK) on success or an error code (SAR_...); SKF_GetSecureState returns
 *   the login right (0 none, 1 administrator, 2 user) or an error code.
 * - Output buffers: a null buffer asks for the size (the needed length is written, result 0); a
 *   length smaller than needed gives SAR_BUFFER_TOO_SMALL with the needed length written; on
 *   success the length receives the bytes written.
 * - Name lists: each name followed by one NUL, the list ended by one more NUL.
 * - Handles from the SKF_Connect/Open/Create functions and from functions with a handle output
 *   are closed once each (SKF_DisConnectDev, SKF_CloseApplication, SKF_CloseContainer,
 *   SKF_CloseHandle).
 * - A handle that was closed (a second close included) or never opened, the null handle among
 *   them, gives SAR_INVALIDHANDLEERR to every function that takes it. A handle of an open object
 *   of another kind (a hash handle given to SKF_Encrypt) gives SAR_INVALIDPARAMERR, and
 *   SAR_INVALIDHANDLEERR to the closes and SKF_MacInit. In a child forked from the process that
 *   opened it, every handle gives SAR_INVALIDHANDLEERR (the child opens handles of its own).
 * - Texts are NUL-terminated 8-bit strings; PINs have 6 to 16 characters.
 * - Numbers in the key blobs are big-endian and right-aligned: a 256-bit SM2 coordinate or
 *   signature value is the last 32 bytes of its 64-byte field, an RSA modulus the last BitLen / 8
 *   bytes of Modulus. tests/install/sign_example.c turns them into what the openssl command reads.
 * Five functions are C++ functions (declared below for C++ callers only) whose symbols carry
 * their parameter types; from C, SKF_InitKeyInfoByPath does what SKF_InitKeyInfo does.
 *
 * Results that are no SAR_ code. A function that talks to a key may also return:
 * - the key's own status word (0x0000XXXX) when the library maps it to no SAR_ code. Mapped are
 *   9000, 6581, 6900, 6981 to 6984, 6986, 6988, 6A80 to 6A84, 6A86, 6A89, 6A8B, 6A9B, 6B00,
 *   6D00, 6E00, 6E02 and 6F00 (a Mass2 key's 6A89, 6A93 and 6B00 only where the function maps
 *   them); any other comes as it is, such as 0x6700 (wrong length), 0x6985 (conditions of use not
 *   satisfied), 0x6A88 (referenced data not found), or 0x63Cx outside the PIN functions (which
 *   make it SAR_PIN_INCORRECT). Inputs whose limits the library knows (labels, serial numbers,
 *   names, the data of a signature) are refused with SAR_INDATALENERR or SAR_NAMELENERR before
 *   the key is asked (README, "Limits of names and texts");
 * - the failed system call's negative result on the SCSI-generic node, as an unsigned number
 *   (0xFFFFFFFF when the key was pulled out);
 * - 4, the busy code, when a lock the function needs (the key's, an application's) is held by
 *   another thread or process, of any account, for longer than the function waits: SKF_LockDev
 *   its time-out + 1 seconds (61 at most), every other function 61 seconds (README, "In a program
 *   of its own");
 * - ERR_PCIE_NO_PATH, ERR_CARD_ANSWER_MALFORMED and ERR_CARD_STATE_TAKEN (below).
 *
 * Which functions answer which SAR_ code. Every function may answer SAR_OK, SAR_INVALIDPARAMERR
 * (a null or malformed argument), SAR_MEMORYERR, SAR_UNKNOWNERR and SAR_NOTSUPPORTYETERR (what
 * the key's family does not offer); every function with a handle SAR_INVALIDHANDLEERR; every
 * function with an output buffer SAR_BUFFER_TOO_SMALL; every function that talks to a key SAR_FAIL,
 * SAR_DEVICE_REMOVED, SAR_INDATALENERR (data beyond what a command carries) and the codes of the
 * key's status words: SAR_USER_NOT_LOGGED_IN (6981, 6982), SAR_PIN_LOCKED (6983), SAR_FILE_NOT_EXIST
 * (6A82, 6A83), SAR_NO_ROOM (6A84), SAR_FILE_ALREADY_EXIST (6A89), SAR_KEYUSAGEERR (6A9B),
 * SAR_MEMORYERR (6581), SAR_INDATA_NOT_WHOLE_BLOCKS (6E02). Beyond these:
 *   SAR_NAMELENERR          SKF_CreateApplication, SKF_OpenApplication, SKF_DeleteApplication,
 *                           SKF_CreateContainer, SKF_OpenContainer, SKF_DeleteContainer,
 *                           SKF_GetContainerType, SKF_DeleteFile, SKF_GetFileInfo, SKF_ReadFile
 *   SAR_APPLICATION_NAME_INVALID  SKF_CreateApplication (Mass2)
 *   SAR_APPLICATION_EXISTS  SKF_CreateApplication (a name the key holds; below)
 *   SAR_APPLICATION_NOT_EXISTS  SKF_OpenApplication, SKF_DeleteApplication, and a function on an
 *                           application or container that another caller deleted
 *   SAR_CONTAINER_NOT_EXISTS  SKF_OpenContainer, SKF_DeleteContainer, and a function on a
 *                           container that another caller deleted
 *   SAR_CONTAINER_IN_USE    SKF_DeleteContainer
 *   SAR_FILE_ALREADY_EXIST  also SKF_CreateFile, SKF_CreateContainer (a name that exists; below)
 *   SAR_FILE_NOT_EXIST      also SKF_ReadFile, SKF_WriteFile, SKF_DeleteFile, SKF_GetFileInfo
 *   SAR_USER_NOT_LOGGED_IN  also SKF_CreateFile (a write right the caller does not hold)
 *   SAR_NOTINITIALIZEERR    SKF_DigestUpdate, SKF_DigestFinal, SKF_Digest, SKF_MacUpdate,
 *                           SKF_MacFinal, SKF_Mac, SKF_Encrypt*, SKF_Decrypt* (without their
 *                           Init); the device owner's functions (SKF_CreateApplication,
 *                           SKF_DeleteApplication, SKF_InitKeyInfo, SKF_InitDev_SN_Label) before
 *                           SKF_DevAuth on a Mass0 key
 *   SAR_PIN_INCORRECT       SKF_VerifyPIN, SKF_ChangePIN, SKF_UnblockPIN, SKF_InitKeyInfo (Mass0:
 *                           PINs other than the key's), SKF_OpenContainer (Mass3: the PFX
 *                           password)
 *   SAR_PIN_LEN_RANGE       SKF_VerifyPIN, SKF_ChangePIN, SKF_UnblockPIN, SKF_CreateApplication
 *   SKF_PIN_MISSING, SKF_PIN_LENGTH_INVALID  SKF_VerifyPIN, SKF_CreateApplication
 *   SAR_GENRANDERR          SKF_GenRandom, SKF_RSAExportSessionKey, SKF_ECCExportSessionKey, and
 *                           the functions that store an object or key on a Mass0 or Mass1 key
 *                           (a random identity or filler)
 *   SAR_KEYNOTFOUNTERR      the container's key and certificate functions (SKF_ExportPublicKey,
 *                           SKF_ExportCertificate, SKF_RSASignData, SKF_ECCSignData,
 *                           SKF_RSAExportSessionKey, SKF_ECCExportSessionKey, SKF_ImportSessionKey,
 *                           SKF_GenerateAgreementData*, SKF_GenerateKeyWithECC, ...): the container
 *                           holds no key, or no certificate, of that kind; SKF_ChangeDevAuthKey
 *   SAR_KEYUSAGEERR         also SKF_MacInit (a mode other than ECB, CBC, MAC), a container's key
 *                           function given the key of the other kind
 *   SAR_KEYINFOTYPEERR      SKF_SymmECB, SKF_SM1_*_ECB, SKF_SSF33_*_ECB (an algorithm the call
 *                           does not take), SKF_ImportSessionKey, SKF_ImportRSAKeyPair
 *   SAR_MODULUSLENERR       SKF_ExportPublicKey, SKF_OpenContainer (Mass3: a key too large)
 *   SAR_RSAENCERR           SKF_RSAExportSessionKey, SKF_ExtRSAPubKeyOperation
 *   SAR_RSADECERR           SKF_RSADecrypt, SKF_ImportRSAKeyPair
 *   SAR_INDATAERR           SKF_ExtRSAPubKeyOperation, SKF_ExtRSAPriKeyOperation (input not below
 *                           the modulus), SKF_Encrypt, SKF_Decrypt (OFB without input)
 *   SAR_DECRYPTPADERR       SKF_Decrypt, SKF_DecryptFinal
 *   SAR_INDATA_NOT_WHOLE_BLOCKS  also SKF_Encrypt, SKF_EncryptUpdate, SKF_EncryptFinal (no padding);
 *                           SKF_CreateContainer on a Mass1 key (a name that exists; below)
 *   SAR_WRITEFILEERR        SKF_WriteFile, and the functions that store an object on a Mass1 key
 *   SAR_READFILEERR, SAR_FILEERR  the functions on a Mass3 (.PFX) token whose file cannot be read;
 *                           SAR_READFILEERR also a transport's own read failure (any function that
 *                           talks to a key), SAR_FILEERR also SKF_SetLabel (Mass0)
 * No function answers another SAR_ code (SAR_OBJERR, SAR_TIMEOUTERR, SAR_HASHOBJERR, SAR_HASHERR,
 * SAR_GENRSAKEYERR, SAR_RSAMODULUSLENERR, SAR_CSPIMPRTPUBKEYERR, SAR_HASHNOTEQUALERR,
 * SAR_CERTNOTFOUNTERR, SAR_NOTEXPORTERR, SAR_MACLENERR, SAR_NOT_EVENTERR, SAR_PIN_INVALID,
 * SAR_USER_ALREADY_LOGGED_IN, SAR_USER_PIN_NOT_INITIALIZED, SAR_USER_TYPE_INVALID and
 * SAR_REACH_MAX_CONTAINER_COUNT are listed for GM/T 0016 only).
 *
 * A name that exists. Each family answers a creation of a name it holds with its own code:
 *   SKF_CreateApplication   SAR_APPLICATION_EXISTS on Mass0, Mass1 and Mass2
 *   SKF_CreateContainer     SAR_FILE_ALREADY_EXIST on Mass0 and Mass2; on Mass1 0x0A000033 (the
 *                           number of SAR_INDATA_NOT_WHOLE_BLOCKS, the family's own code), and
 *                           SAR_FILE_ALREADY_EXIST for a container this process holds open
 *   SKF_CreateFile          SAR_FILE_ALREADY_EXIST on Mass0, Mass1 and Mass2
 * A .PFX file (Mass3) makes none of them (SAR_NOTSUPPORTYETERR). A creation that a key pulled
 * out cuts short answers a failure, also where the key made what was asked before it went; made
 * again once the key is back, it answers 0 when the key holds nothing of it and the code above
 * when it holds it whole, so that a caller tells "it exists now" from any other refusal. */
#ifndef TOKEN_SKF_H
#define TOKEN_SKF_H

#include "skf_records.h"

#if defined(__GNUC__)
#define SKF_API __attribute__((visibility("default")))
#else
#define SKF_API
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Result codes. The library's own sources and tests take the same names and values from its
 * internal table and define TOKEN_SKF_NO_RESULT_MACROS. */
#ifndef TOKEN_SKF_NO_RESULT_MACROS
#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
/* The container holds no key, or no certificate, of that kind: also what SKF_ExportCertificate and
 * SKF_ExportCACertificate answer when no certificate is stored (not SAR_CERTNOTFOUNTERR). */
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032
/* Codes of this library beyond GM/T 0016: */
/* Encryption without padding (PaddingType 0) of data that is not whole blocks; on a Mass1 key,
 * SKF_ReadFile or SKF_WriteFile past the end of the file, and SKF_CreateContainer of a name the
 * application holds ("A name that exists" above). */
#define SAR_INDATA_NOT_WHOLE_BLOCKS 0x0A000033
/* SKF_OpenContainer, SKF_DeleteContainer: the application holds no container of that name (the
 * application of a new key holds none: SKF_CreateContainer makes one). */
#define SAR_CONTAINER_NOT_EXISTS 0x0A000034
/* SKF_DeleteContainer: a caller still holds the container open. */
#define SAR_CONTAINER_IN_USE 0x0A000036
/* A PCIe slot ("PCIe_SLOT0" to "PCIe_SLOT3"): no PCIe card was found, neither at the node that
 * /etc/vortan/pcie names nor among the /dev/sd* nodes. */
#define ERR_PCIE_NO_PATH 0x8A000040
/* A key's answer shorter than what the command reads, or one that breaks its own layout. */
#define ERR_CARD_ANSWER_MALFORMED 0x8A000041
/* SKF_DevAuth on a Mass1 or Mass2 key: the key's last challenge is not the one this thread's
 * SKF_GenRandom received (a command of another caller, of any process, or of this thread
 * reached the key in between); the authentication was not sent and cost none of the device
 * key's tries: ask for a new challenge and authenticate again. SKF_DigestUpdate, SKF_DigestFinal,
 * SKF_Digest on a Mass2 key (whose card runs one digest at a time): another caller's
 * SKF_DigestInit reached the key since this hash's; nothing was sent, the hash is spent (start
 * it again). A caller that holds the key from the first call to the last (SKF_LockDev,
 * SKF_UnlockDev) never meets it from another caller of the library. */
#define ERR_CARD_STATE_TAKEN 0x8A000044
/* SKF_VerifyPIN and SKF_CreateApplication: a missing PIN, and a PIN outside 6 to 16 characters. */
#define SKF_PIN_MISSING 0x000000A1
#define SKF_PIN_LENGTH_INVALID 0x000000A2
#endif

/* Access rights of applications and files (GM/T 0016): who may create files in an application
 * (SKF_CreateApplication) and who may read or write a file (SKF_CreateFile). */
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

/* Algorithm identifiers (GM/T 0006): cipher in bits 8 to 15, mode in the low byte. */
#define SGD_SM1_ECB 0x00000101
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SSF33_CFB 0x00000204
#define SGD_SSF33_OFB 0x00000208
#define SGD_SSF33_MAC 0x00000210
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_SM4_CFB 0x00000404
#define SGD_SM4_OFB 0x00000408
#define SGD_SM4_MAC 0x00000410
#define SGD_RSA 0x00010000
#define SGD_SM2_1 0x00020100
#define SGD_SM2_2 0x00020200
#define SGD_SM2_3 0x00020400
#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004

/* Algorithm identifiers of SKF_SymmECB (one 16-byte block under a 16-byte key). */
#define SKF_ECB_SM1 0x00000100
#define SKF_ECB_SSF33 0x00000200
#define SKF_ECB_SM4 0x00000400

/* Device events of SKF_WaitForDevEvent. */
#define SKF_DEV_EVENT_INSERTED 1
#define SKF_DEV_EVENT_REMOVED 2

/* PIN types. */
#define ADMIN_TYPE 0
#define USER_TYPE 1

/* Device states of SKF_GetDevState. */
#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001

/* Longest serial-number text of SKF_GetDevSerailNumber, without its NUL. */
#define SKF_SERIAL_NUMBER_MAX 32

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Devices ---- */

/* Blocks until a supported key is inserted (*pulEvent = 1) or a key node is removed (2) and
 * writes its node path ("/dev/sgN") into szDevName. *pulDevNameLen is the capacity of szDevName
 * on entry and the path length without its NUL on return; a path that does not fit gives
 * SAR_BUFFER_TOO_SMALL with the needed capacity (path and NUL) and the event written. A wait that
 * SKF_CancelWaitForDevEvent ends returns 0 with nothing written; a failing event source returns a
 * non-zero code. */
SKF_API ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
/* Ends the waits of SKF_WaitForDevEvent in progress (or the next one to begin). */
SKF_API ULONG SKF_CancelWaitForDevEvent(void);
/* Fixes the one device name SKF_EnumDev reports; an empty text returns to bus enumeration. */
SKF_API ULONG SKF_ConfigDev(const char* szName);
/* Name list of the keys (bPresent is not used). */
SKF_API ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
SKF_API ULONG SKF_ConnectDev(const char* szName, DEVHANDLE* phDev);
SKF_API ULONG SKF_DisConnectDev(DEVHANDLE hDev);
SKF_API ULONG SKF_GetDevState(const char* szDevName, ULONG* pulDevState);
SKF_API ULONG SKF_SetLabel(DEVHANDLE hDev, const char* szLabel);
SKF_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
/* Holds the device lock across calls (re-entrant per thread), waiting at most ulTimeOut + 1
 * seconds for it (61 at most); 4 when the time is up. */
SKF_API ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
SKF_API ULONG SKF_UnlockDev(DEVHANDLE hDev);
/* One raw command; the answer is the key's whole reply with its status word. */
SKF_API ULONG SKF_Transmit(DEVHANDLE hDev, const BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen);
SKF_API ULONG SKF_DevAuth(DEVHANDLE hDev, const BYTE* pbAuthData, ULONG ulLen);
SKF_API ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, const BYTE* pbKeyValue, ULONG ulKeyLen);
SKF_API ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
/* One 16-byte block under a 16-byte key. */
SKF_API ULONG SKF_SM1_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
SKF_API ULONG SKF_SM1_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
SKF_API ULONG SKF_SM4_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
SKF_API ULONG SKF_SM4_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
SKF_API ULONG SKF_SSF33_Encrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
SKF_API ULONG SKF_SSF33_Decrypt_ECB(DEVHANDLE hDev, const BYTE* pbKey, const BYTE* pbInput, BYTE* pbOutput);
/* ulAlgID SKF_ECB_SM1, SKF_ECB_SSF33 or SKF_ECB_SM4; one 16-byte block under a 16-byte key (the
 * two lengths are not used). */
SKF_API ULONG SKF_SymmECB(DEVHANDLE hDev, ULONG ulAlgID, BOOL bEncrypt, const BYTE* pbKey, ULONG ulKeyLen,
                          ULONG ulDataLen, const BYTE* pbInput, BYTE* pbOutput);

/* ---- Applications and PINs ---- */

SKF_API ULONG SKF_CreateApplication(DEVHANDLE hDev, const char* szAppName, const char* szAdminPin,
                                    DWORD dwAdminPinRetryCount, const char* szUserPin, DWORD dwUserPinRetryCount,
                                    DWORD dwCreateFileRights, HAPPLICATION* phApplication);
SKF_API ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SKF_API ULONG SKF_DeleteApplication(DEVHANDLE hDev, const char* szAppName);
SKF_API ULONG SKF_OpenApplication(DEVHANDLE hDev, const char* szAppName, HAPPLICATION* phApplication);
SKF_API ULONG SKF_CloseApplication(HAPPLICATION hApplication);
SKF_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szOldPin, const char* szNewPin,
                            ULONG* pulRetryCount);
SKF_API ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                             ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
SKF_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN, ULONG* pulRetryCount);
SKF_API ULONG SKF_UnblockPIN(HAPPLICATION hApplication, const char* szAdminPIN, const char* szNewUserPIN,
                             ULONG* pulRetryCount);
SKF_API ULONG SKF_ClearSecureState(HAPPLICATION hApplication);

/* ---- Files ---- */

SKF_API ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SKF_API ULONG SKF_CreateFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulFileSize, ULONG ulReadRights,
                             ULONG ulWriteRights);
SKF_API ULONG SKF_DeleteFile(HAPPLICATION hApplication, const char* szFileName);
SKF_API ULONG SKF_GetFileInfo(HAPPLICATION hApplication, const char* szFileName, FILEATTRIBUTE* pFileInfo);
SKF_API ULONG SKF_ReadFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulOffset, ULONG ulSize,
                           BYTE* pbOutData, ULONG* pulOutLen);
SKF_API ULONG SKF_WriteFile(HAPPLICATION hApplication, const char* szFileName, ULONG ulOffset, const BYTE* pbData,
                            ULONG ulSize);

/* ---- Containers, certificates and key import and export ----
 * bSignFlag: 1 the signing key or certificate, 0 the exchange one; for certificates any other
 * byte value the CA certificate. */

SKF_API ULONG SKF_CreateContainer(HAPPLICATION hApplication, const char* szContainerName, HCONTAINER* phContainer);
SKF_API ULONG SKF_DeleteContainer(HAPPLICATION hApplication, const char* szContainerName);
SKF_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, const char* szContainerName, HCONTAINER* phContainer);
SKF_API ULONG SKF_CloseContainer(HCONTAINER hContainer);
SKF_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
/* 0 no key, 1 RSA, 2 ECC. */
SKF_API ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
SKF_API ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbCert, ULONG ulCertLen);
/* The DER certificate; SAR_KEYNOTFOUNTERR when none is stored. */
SKF_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);
SKF_API ULONG SKF_ImportCACertificate(HCONTAINER hContainer, const BYTE* pbCert, ULONG ulCertLen);
SKF_API ULONG SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen);
SKF_API ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const BYTE* pbWrapedData, ULONG ulWrapedLen,
                                   HANDLE* phKey);
/* An RSAPUBLICKEYBLOB or ECCPUBLICKEYBLOB, by the container's type. */
SKF_API ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
SKF_API ULONG SKF_ImportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbBlob, ULONG ulBlobLen);
SKF_API ULONG SKF_ExportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
SKF_API ULONG SKF_ImportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbBlob, ULONG ulBlobLen);
SKF_API ULONG SKF_ExportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);

/* ---- Session keys, encryption and decryption ---- */

/* hDev: a device handle (the key's own session keys) or a value that names no object (a host
 * session key). */
SKF_API ULONG SKF_SetSymmKey(HANDLE hDev, const BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SKF_API ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SKF_API ULONG SKF_Encrypt(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                          ULONG* pulEncryptedLen);
SKF_API ULONG SKF_EncryptUpdate(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                ULONG* pulEncryptedLen);
SKF_API ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
SKF_API ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF_API ULONG SKF_Decrypt(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                          ULONG* pulDataLen);
SKF_API ULONG SKF_DecryptUpdate(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                ULONG* pulDataLen);
SKF_API ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
/* Closes a session-key, hash, MAC or key-agreement handle: 0, or SAR_INVALIDHANDLEERR for a
 * handle closed already, never opened or of another kind of object. */
SKF_API ULONG SKF_CloseHandle(HANDLE hHandle);

/* ---- MAC ---- */

SKF_API ULONG SKF_MacInit(HANDLE hKey, const BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
SKF_API ULONG SKF_Mac(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SKF_API ULONG SKF_MacUpdate(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen);
SKF_API ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);

/* ---- Hash ---- */

/* ulAlgID SGD_SM3, SGD_SHA1 or SGD_SHA256; for SM3 with a public key and an ID, the digest starts
 * with the SM2 value Z of that key and ID. Mass0 keys do not compute Z (SAR_NOTSUPPORTYETERR):
 * digest Z and M on the host instead (without key and ID, every family; see SKF_ECCSignData). */
SKF_API ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, const ECCPUBLICKEYBLOB* pPubKey, const BYTE* pucID,
                             ULONG ulIDLen, HANDLE* phHash);
SKF_API ULONG SKF_Digest(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen);
SKF_API ULONG SKF_DigestUpdate(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen);
SKF_API ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);

/* ---- Key initialisation and boot ---- */

/* Writes the serial number, then the label. */
SKF_API ULONG SKF_InitDev_SN_Label(DEVHANDLE hDev, const char* szSerialNumber, const char* szLabel);
/* The same on the key of that name, connected for the call. */
SKF_API ULONG SKF_InitDev_SN_Label_ByPath(const char* szDevName, const char* szSerialNumber, const char* szLabel);
/* SKF_InitKeyInfo on the key of that name, connected for the call: the way to call it from C. */
SKF_API ULONG SKF_InitKeyInfoByPath(const char* szDevName, const char* szKeyInfo, const char* szText,
                                    const unsigned char* pbData, int nData, const char* szAdminPin,
                                    const char* szUserPin);
/* Switches the key of that name to its boot loader; a status word other than 9000 is returned
 * as it is (for example 0x6A82). */
SKF_API ULONG SKF_GoBoot(const char* szDevName);

/* ---- RSA ---- */

SKF_API ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
/* The public key: the modulus in the last BitLen / 8 bytes of Modulus, the exponent in
 * PublicExponent. */
SKF_API ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
/* The container's exchange pair from pbEncryptedData: the PKCS#1 RSAPrivateKey in DER, padded to
 * whole blocks and enciphered in the ECB mode ulSymAlgId under a session key that pbWrappedKey
 * holds wrapped (PKCS#1 v1.5) for the container's signing key. Mass0 and Mass1 keys decipher it
 * and the library reads the DER, whatever bytes pad it; a Mass2 key deciphers and reads it on the
 * card, which checks the padding (the emulated card takes PKCS#7 padding only and answers any
 * other with 6A80: SAR_FAIL). */
SKF_API ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, const BYTE* pbWrappedKey,
                                   ULONG ulWrappedKeyLen, const BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
/* Signs with the container's RSA signing key. pbData is what PKCS#1 v1.5 signs, the DER DigestInfo
 * of the hash followed by the hash (for SHA-256 the 19 bytes 30 31 30 0D 06 09 60 86 48 01 65 03
 * 04 02 01 05 00 04 20, then the 32-byte digest), at most BitLen / 8 - 11 bytes; the function pads
 * it (block type 1) itself. The signature has BitLen / 8 bytes, as the openssl command reads it. */
SKF_API ULONG SKF_RSASignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                              ULONG* pulSignLen);
/* pbData as for SKF_RSASignData. SAR_FAIL when the signature is not the key's signature of pbData
 * (a signature not below the modulus among them); SAR_INVALIDPARAMERR for a blob whose BitLen is
 * no RSA key length or a signature longer than the modulus. */
SKF_API ULONG SKF_RSAVerify(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                            const BYTE* pbSignature, ULONG ulSignLen);
SKF_API ULONG SKF_RSAEncrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbInput, ULONG ulInputLen,
                                 BYTE* pbOutput, ULONG* pulOutputLen);
SKF_API ULONG SKF_RSADecrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbInput, ULONG ulInputLen,
                                 BYTE* pbOutput, ULONG* pulOutputLen);
SKF_API ULONG SKF_RSADecrypt(HCONTAINER hContainer, const BYTE* pbCipherText, ULONG ulCipherTextLen, BYTE* pbPlainText,
                             ULONG* pulPlainTextLen);
SKF_API ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const RSAPUBLICKEYBLOB* pPubKey,
                                      BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
/* Raw RSA on the host with the caller's key blob (no padding); ulInputLen is at most the modulus
 * length. Besides the output-buffer codes: SAR_INDATAERR for an input not below the modulus;
 * SAR_INVALIDPARAMERR for a null blob, an empty or too long input, or a BitLen of no RSA key
 * length; SAR_MEMORYERR; SAR_FAIL for a private
 * result that fails its check with the public exponent (parts of two different keys). */
SKF_API ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, const RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, const BYTE* pbInput,
                                        ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
SKF_API ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbInput,
                                        ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
/* Not supported: always SAR_NOTSUPPORTYETERR. */
SKF_API ULONG SKF_RSAImportPrvKeyBlob(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen);
SKF_API ULONG SKF_RSAImportPubKeyBlob(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen);

/* ---- ECC and SM2 ----
 * ulKeyType: 1 the signing key, 0 the exchange key. The SM2 sign and verify functions take the
 * digest of SKF_ECCSignData. */

/* The public key: X and Y in the last 32 bytes of their 64-byte fields (openssl reads them as a
 * SubjectPublicKeyInfo of id-ecPublicKey on the curve 1.2.156.10197.1.301, point 04 || X || Y). */
SKF_API ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SKF_API ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, const ENVELOPEDKEYBLOB* pEnvelopedKeyBlob);
/* Signs with the container's SM2 signing key. pbData is the 32-byte digest e = SM3(Z || M) of
 * GM/T 0003: Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), with ENTL the ID's length in
 * bits (2 bytes, big-endian), the ID (usually "1234567812345678"), the curve's a, b, xG, yG and
 * the signer's public key xA, yA (32 bytes each). The signature holds r and s in the last 32
 * bytes of their fields; the openssl command reads them as DER SEQUENCE { INTEGER r, INTEGER s }. */
SKF_API ULONG SKF_ECCSignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                            const ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbPlainText,
                                ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText);
SKF_API ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                const ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_API ULONG SKF_ExtECCSign(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob, const BYTE* pbData,
                             ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ExtECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData,
                               ULONG ulDataLen, const ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const ECCPUBLICKEYBLOB* pPubKey,
                                      ECCCIPHERBLOB* pData, HANDLE* phSessionKey);
SKF_API ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                               HANDLE* phAgreementHandle);
SKF_API ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, const ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                     const ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                     HANDLE* phKeyHandle);
SKF_API ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                     const ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                     const ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                     ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID,
                                                     ULONG ulIDLen, const BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                     HANDLE* phKeyHandle);
SKF_API ULONG SKF_ECCDecrypt(HCONTAINER hContainer, const ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText,
                             ULONG* pulPlainTextLen);
SKF_API ULONG SKF_SM2_ImportPub(HCONTAINER hContainer, ULONG ulKeyType, const ECCPUBLICKEYBLOB* pPub);
SKF_API ULONG SKF_SM2_ImportPrv(HCONTAINER hContainer, ULONG ulKeyType, const ECCPRIVATEKEYBLOB* pPrv);
SKF_API ULONG SKF_SM2_Verify(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbData, ULONG ulDataLen,
                             const ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_SM2_Sign(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbData, ULONG ulDataLen,
                           ECCSIGNATUREBLOB* pSignature);
SKF_API ULONG SKF_SM2_Encrypt(HCONTAINER hContainer, ULONG ulKeyType, const BYTE* pbPlain, ULONG ulPlainLen,
                              ECCCIPHERBLOB* pCipher);
SKF_API ULONG SKF_SM2_Decrypt(HCONTAINER hContainer, ULONG ulKeyType, const ECCCIPHERBLOB* pCipher, BYTE* pbPlain,
                              ULONG* pulPlainLen);
SKF_API ULONG SKF_SM2_GenKeyPair(HCONTAINER hContainer, ULONG ulKeyType, ECCPUBLICKEYBLOB* pPub);

#ifdef __cplusplus
} /* extern "C" */

/* The five functions whose symbols carry their parameter types (C++ linkage). */

/* Copies the key's serial-number text and its NUL into szSerial, which must hold
 * SKF_SERIAL_NUMBER_MAX + 1 bytes; a longer text is cut there. */
SKF_API ULONG SKF_GetDevSerailNumber(void* hDev, char* szSerial);
/* Rebuilds the whole file system of a Mass0 tax-disk key with its key information. From C:
 * SKF_InitKeyInfoByPath. */
SKF_API ULONG SKF_InitKeyInfo(void* hDev, const char* szKeyInfo, const char* szText, const unsigned char* pbData,
                              int nData, const char* szAdminPin, const char* szUserPin);
/* The login right of the application: 0 none, 1 administrator, 2 user; or an error code. */
SKF_API ULONG SKF_GetSecureState(void* hApplication);
/* An RSA key pair for ulKeyType (1 signing, 0 exchange) in the container. */
SKF_API ULONG SKF_GenRSAKeyPairEx(void* hContainer, unsigned int ulKeyType, unsigned int ulBitsLen,
                                  Struct_RSAPUBLICKEYBLOB* pBlob);
/* Verifies with the container's own signing key. */
SKF_API ULONG SKF_RSADevVerify(void* hContainer, unsigned char* pbData, unsigned int ulDataLen,
                               unsigned char* pbSignature, unsigned int ulSignLen);
#endif

#endif /* TOKEN_SKF_H */
