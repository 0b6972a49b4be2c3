#pragma once
#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// Converts between the RSA key blobs and the plain big-endian numbers that cards take and give
// (without the field's leading zero bytes): BitLen/8 bytes for n, BitLen/16 for the CRT parts,
// 4 bytes for e.
//
// Every converter stays inside the record and the buffers it is given. Into a blob: the whole
// field is cleared and the value written right-aligned; a null pointer or a value longer than the
// field is refused (false) and leaves the blob as it was. Out of a blob: the count comes from the
// blob's BitLen; a null pointer, a BitLen above 2048 or an output length below the count is
// refused (-1) and nothing is written.
class CUtilRSA {
public:
    CUtilRSA() = delete;

    static bool ConvertBufMToPub(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub);
    static bool ConvertBufMToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufEToPub(const BYTE* buf, ULONG len, Struct_RSAPUBLICKEYBLOB* pub);
    static bool ConvertBufEToPub(ULONG e, Struct_RSAPUBLICKEYBLOB* pub);
    static bool ConvertBufEToPrv(const BYTE* buf, ULONG len, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufEToPrv(ULONG e, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufPrvEToPrv(const BYTE* buf, ULONG len, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufDToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufPToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufQToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufDPToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufDQToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static bool ConvertBufUToPrv(const BYTE* buf, ULONG len, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);

    static INT32 ConvertPubToBufM(const Struct_RSAPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufM(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufP(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufQ(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufDP(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufDQ(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufU(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    // The 4 exponent bytes as stored.
    static INT32 ConvertPubToBufE(const Struct_RSAPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToBufE(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
};
