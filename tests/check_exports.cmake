# Every dynamic symbol that token-lib defines must be a C export (no C++ mangling), apart from
# the few exports that the interface itself declares with decorated names.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(allowed_mangled
  # decorated exports of the interface, written as c++filt shows them
  # DER functions of the PKCS#11 side (same names as the general DER codec, non-constant pointers)
  "ber_decode_SEQUENCE(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_decode_INTEGER(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_decode_OCTET_STRING(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "pass_bit_string(unsigned char*, unsigned int, unsigned char**, unsigned int*, unsigned int*)"
  "ber_encode_SEQUENCE(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
  "ber_encode_INTEGER(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
  "ber_encode_OCTET_STRING(unsigned char**, unsigned int*, unsigned char*, unsigned int)"
  # SM4 helpers of secure messaging
  "sm4_mac(unsigned char const*, int, unsigned char const*, unsigned char const*, unsigned char*)"
  "sm4_enc(unsigned char const*, int, unsigned char const*, unsigned char*)"
  # vector wrappers of the general DER codec
  "CAsn1Encode::Asn1EncodeBoolean(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeInteger(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeBitString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeOCTETString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeOID(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeUTF8String(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodePRINTABLEString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeUTCTime(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeBMPString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeSequence(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeSet(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Encode::Asn1EncodeContext(int, std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeInteger(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeSequence(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeSet(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeOID(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeOCTETString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeBitString(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  "CAsn1Decode::Asn1DecodeCtx(int&, std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned char const*, int)"
  # SKF exports with decorated names
  "SKF_GetDevSerailNumber(void*, char*)"
  "SKF_InitKeyInfo(void*, char const*, char const*, unsigned char const*, int, char const*, char const*)"
  "SKF_GetSecureState(void*)"
  "SKF_GenRSAKeyPairEx(void*, unsigned int, unsigned int, Struct_RSAPUBLICKEYBLOB*)"
  "SKF_RSADevVerify(void*, unsigned char*, unsigned int, unsigned char*, unsigned int)"
  # flat PKCS#7 signedData builder
  "CAsn1P7::SetP7(unsigned char const*, int)"
  "CAsn1P7::GetP7(std::vector<unsigned char, std::allocator<unsigned char> >&, unsigned int) const"
  "CAsn1P7::GetP7(unsigned char*, unsigned int*, unsigned int) const"
)
# Plain C names that the interface promises; each must be defined.
set(required_plain
  # device discovery, transport, hot-plug wait and PCIe path
  sg_enum sg_enum_pcie checkdev checkdevMass0 checkdevMass1 checkdevMass2 checkdev01 checkdevPCIE
  inquiry inquiry_dev tsend trecv transmit_apdu transmit_apdu_dev
  sg_waitforevent_init sg_waitfordevevent sg_cancelfordevevent
  CheckPCIE_GetPath PCIE1_GetPath SPCIE1_GetPath
)
# The library's own version node: every export carries it as its default version, so that other
# libraries' references to names they define themselves (libcrypto's SHA256_Final@OPENSSL_3.0.0)
# never bind to ours.
set(version_node TOKEN_LIB_1)
string(REPLACE "\n" ";" lines "${syms}")
set(bad "")
set(unversioned "")
set(demangled_all "")
set(defined "")
foreach(line ${lines})
  # The node's own definition (an absolute symbol named after it) is no export.
  if(line MATCHES "^[0-9a-fA-F]* *A ${version_node}$")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" sym "${line}")
  if(sym MATCHES "^([^@]+)@@${version_node}$")
    set(sym "${CMAKE_MATCH_1}")
  else()
    list(APPEND unversioned "${sym}")
    string(REGEX REPLACE "@.*$" "" sym "${sym}")
  endif()
  list(APPEND defined "${sym}")
  if(sym MATCHES "^_Z")
    execute_process(COMMAND c++filt ${sym} OUTPUT_VARIABLE demangled OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND demangled_all "${demangled}")
    set(ok FALSE)
    foreach(a ${allowed_mangled})
      if(demangled STREQUAL a)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      list(APPEND bad "${demangled}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "internal C++ symbols exported from token-lib:\n${bad}")
endif()
if(unversioned)
  message(FATAL_ERROR "exports of token-lib without its version node ${version_node}:\n${unversioned}")
endif()

# The exports that the interface names must be there: a symbol that lost its export attribute
# would otherwise go unnoticed until a caller fails to link.
set(required
  # general DER codec
  ber_encode_BOOLEAN ber_encode_INTEGER ber_encode_BIT_STRING ber_encode_OCTET_STRING ber_encode_OID
  ber_encode_UTF8String ber_encode_PrintableString ber_encode_UTCTime ber_encode_BmpString
  ber_encode_SEQUENCE ber_encode_SET ber_encode_CONTEXT
  ber_decode_BOOLEAN ber_decode_INTEGER pass_bit_string ber_decode_OCTET_STRING ber_decode_OCET
  ber_decode_OID ber_decode_UTF8_STRING ber_decode_PRINTABLE_STRING ber_decode_UTCTime
  ber_decode_BMP_STRING ber_decode_SEQUENCE ber_decode_SET ber_decode_CONTEXT
  # UTF-8 conversion
  enc_utf8_to_unicode_one enc_utf8_to_unicode enc_unicode_to_utf8_one enc_unicode_to_utf8
  # PKCS#11-side DER helpers and constants
  build_attribute remove_leading_zeros ber_encode_RSAPrivateKey ber_decode_RSAPrivateKey
  ber_encode_PrivateKeyInfo ber_decode_PrivateKeyInfo cert_x509_get_param cert_x509_get_modulus
  ber_sha256WithRSAEncryption ber_sha256WithRSAEncryptionLen ber_sha1WithRSAEncryption
  ber_sha1WithRSAEncryptionLen ber_md5WithRSAEncryption ber_md5WithRSAEncryptionLen
  ber_md4WithRSAEncryption ber_md4WithRSAEncryptionLen ber_md2WithRSAEncryption
  ber_md2WithRSAEncryptionLen ber_rsaEncryption ber_rsaEncryptionLen ber_idDSA ber_idDSALen
  ber_AlgIdRSAEncryption
  # SM3 and HMAC-SM3, SM4
  sm3 sm3_starts sm3_update sm3_finish sm3_file sm3_hmac_starts sm3_hmac_update sm3_hmac_finish sm3_hmac
  sm4_setkey_enc sm4_setkey_dec sm4_crypt_ecb sm4_crypt_cbc
  # SHA-1 and the SHA-2 family
  A_SHAInit A_SHAUpdate A_SHAFinal
  SHA256_Init SHA256_Update SHA256_Final SHA256_End SHA256_Data SHA256_Transform
  SHA384_Init SHA384_Update SHA384_Final SHA384_End SHA384_Data
  SHA512_Init SHA512_Update SHA512_Final SHA512_End SHA512_Data SHA512_Transform SHA512_Last
  # MD5, MD4 and HMAC-MD5
  MD5Init MD5Update MD5Final MD4Init MD4Update MD4Final HMACMD5Init HMACMD5Update HMACMD5Final
  # hex-text DES, triple DES and retail MAC
  Des Mac DES_C_DES DES_C_DDES Asc2Bcd Bcd2Asc
  # SKF: devices, events, raw transmit, device-level ECB; handles; initialisation and boot
  SKF_WaitForDevEvent SKF_CancelWaitForDevEvent SKF_ConfigDev SKF_EnumDev SKF_ConnectDev SKF_DisConnectDev
  SKF_GetDevState SKF_SetLabel SKF_GetDevInfo SKF_LockDev SKF_UnlockDev SKF_Transmit SKF_DevAuth
  SKF_ChangeDevAuthKey SKF_GenRandom SKF_SM1_Encrypt_ECB SKF_SM1_Decrypt_ECB SKF_SM4_Encrypt_ECB
  SKF_SM4_Decrypt_ECB SKF_SSF33_Encrypt_ECB SKF_SSF33_Decrypt_ECB SKF_SymmECB
  SKF_CloseHandle
  # SKF: applications and PINs, files
  SKF_CreateApplication SKF_EnumApplication SKF_DeleteApplication SKF_OpenApplication SKF_CloseApplication
  SKF_ChangePIN SKF_GetPINInfo SKF_VerifyPIN SKF_UnblockPIN SKF_ClearSecureState
  SKF_EnumFiles SKF_CreateFile SKF_DeleteFile SKF_GetFileInfo SKF_ReadFile SKF_WriteFile
  # SKF: session keys, encryption and decryption, MAC, hash
  SKF_SetSymmKey SKF_EncryptInit SKF_Encrypt SKF_EncryptUpdate SKF_EncryptFinal
  SKF_DecryptInit SKF_Decrypt SKF_DecryptUpdate SKF_DecryptFinal
  SKF_MacInit SKF_Mac SKF_MacUpdate SKF_MacFinal SKF_DigestInit SKF_Digest SKF_DigestUpdate SKF_DigestFinal
  # SKF: containers, certificates and key transfer
  SKF_CreateContainer SKF_DeleteContainer SKF_OpenContainer SKF_EnumContainer
  SKF_CloseContainer SKF_GetContainerType SKF_ImportCertificate SKF_ExportCertificate
  SKF_ImportCACertificate SKF_ExportCACertificate SKF_ImportSessionKey SKF_ExportPublicKey
  SKF_ImportPrivateKey1 SKF_ExportPrivateKey1 SKF_ImportPublicKey1 SKF_ExportPublicKey1
  # SKF: RSA and ECC
  SKF_GenExtRSAKey SKF_GenRSAKeyPair SKF_ImportRSAKeyPair SKF_RSASignData SKF_RSAVerify
  SKF_RSAEncrypt_CON SKF_RSADecrypt_CON SKF_RSADecrypt SKF_RSAExportSessionKey
  SKF_ExtRSAPriKeyOperation SKF_ExtRSAPubKeyOperation SKF_RSAImportPrvKeyBlob SKF_RSAImportPubKeyBlob
  SKF_GenECCKeyPair SKF_ImportECCKeyPair SKF_ECCSignData SKF_ECCVerify SKF_ExtECCEncrypt SKF_ExtECCDecrypt
  SKF_ExtECCSign SKF_ExtECCVerify SKF_ECCExportSessionKey SKF_GenerateAgreementDataWithECC
  SKF_GenerateKeyWithECC SKF_GenerateAgreementDataAndKeyWithECC SKF_ECCDecrypt SKF_SM2_ImportPub
  SKF_SM2_ImportPrv SKF_SM2_Verify SKF_SM2_Sign SKF_SM2_Encrypt SKF_SM2_Decrypt SKF_SM2_GenKeyPair
  SKF_InitDev_SN_Label SKF_InitDev_SN_Label_ByPath SKF_InitKeyInfoByPath SKF_GoBoot
  # Crypt interface
  Crypt_FindUserCert Crypt_BinaryToBase64String Crypt_Base64StringToBinary Crypt_GetErrorMsg
  GetCertInfo Crypt_GetCertStatus ZEBCA_RSA
  Crypt_OpenDevice Crypt_OpenLoginIPGroup Crypt_CloseDevice Crypt_Login Crypt_Logout
  Crypt_ReadCert Crypt_Hash Crypt_Sign Crypt_SignHash Crypt_VerifySign
  Crypt_SignData Crypt_VerifySignedData Crypt_EnvelopData Crypt_VerifyEnvelopedData
  Crypt_Encrypt Crypt_Decrypt
  Crypt_ClientHello Crypt_ServerHello Crypt_ClientAuth Crypt_ServerAuth
  # PKCS#11
  C_GetFunctionList C_GetInfo
  C_Initialize C_Finalize C_GetSlotList C_GetSlotInfo C_GetTokenInfo C_GetMechanismList C_GetMechanismInfo
  C_InitToken C_InitPIN C_SetPIN C_OpenSession C_CloseSession C_CloseAllSessions C_GetSessionInfo
  C_GetOperationState C_SetOperationState C_Login C_Logout C_CreateObject C_CopyObject C_DestroyObject
  C_GetObjectSize C_GetAttributeValue C_SetAttributeValue C_FindObjectsInit C_FindObjects C_FindObjectsFinal
  C_GenerateKey C_GenerateKeyPair C_DeriveKey C_SeedRandom C_GenerateRandom C_GetFunctionStatus
  C_CancelFunction C_WaitForSlotEvent
  C_EncryptInit C_Encrypt C_EncryptUpdate C_EncryptFinal C_DecryptInit C_Decrypt C_DecryptUpdate C_DecryptFinal
  C_DigestInit C_Digest C_DigestUpdate C_DigestKey C_DigestFinal C_SignInit C_Sign C_SignUpdate C_SignFinal
  C_SignRecoverInit C_SignRecover C_VerifyInit C_Verify C_VerifyUpdate C_VerifyFinal C_VerifyRecoverInit
  C_VerifyRecover C_DigestEncryptUpdate C_DecryptDigestUpdate C_SignEncryptUpdate C_DecryptVerifyUpdate
  C_WrapKey C_UnwrapKey
  ${required_plain}
)
set(missing "")
foreach(r ${required})
  list(FIND defined "${r}" at)
  if(at EQUAL -1)
    list(APPEND missing "${r}")
  endif()
endforeach()
# The decorated exports likewise.
foreach(a ${allowed_mangled})
  list(FIND demangled_all "${a}" at)
  if(at EQUAL -1)
    list(APPEND missing "${a}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "exports missing from token-lib:\n${missing}")
endif()
# And nothing else: a plain name the interfaces do not give callers stays inside the library
# (cmake/token-lib.map lists the names; a name exported by mistake could take over a host's own
# function of that name).
set(unnamed "")
foreach(d ${defined})
  if(NOT d MATCHES "^_Z")
    list(FIND required "${d}" at)
    if(at EQUAL -1)
      list(APPEND unnamed "${d}")
    endif()
  endif()
endforeach()
if(unnamed)
  message(FATAL_ERROR "token-lib exports names no interface gives callers:\n${unnamed}")
endif()
