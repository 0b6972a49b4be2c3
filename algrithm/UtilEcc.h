#pragma once
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// Converts between the ECC blobs and the raw forms cards take and give, with n = bits/8 (32 for
// SM2): a coordinate or scalar is n bytes; a signature r || s; a ciphertext X || Y || C2 || HASH.
// The key-blob converters take n from the blob's BitLen (set it first), the others from `bits`.
//
// Every converter stays inside the record and the buffers it is given: a null pointer, a bit
// length whose n bytes do not fit the record's field (above 512, or above 256 for the cipher
// blob, whose HASH field holds 32 bytes), an input shorter than the bytes to be read or an output
// length below the bytes to be written is refused (false, or -1) and nothing is written.
class CUtilEcc {
public:
    CUtilEcc() = delete;

    // The first n bytes of `buf` written right-aligned into the cleared field.
    static bool ConvertXToPub(const BYTE* buf, ULONG len, Struct_ECCPUBLICKEYBLOB* pub);
    static bool ConvertYToPub(const BYTE* buf, ULONG len, Struct_ECCPUBLICKEYBLOB* pub);
    static bool ConvertPToPrv(const BYTE* buf, ULONG len, Struct_ECCPRIVATEKEYBLOB* prv);

    // The last n bytes of the field; the count written.
    static INT32 ConvertPubToX(const Struct_ECCPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen);
    static INT32 ConvertPubToY(const Struct_ECCPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen);
    static INT32 ConvertPrvToP(const Struct_ECCPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen);
    // The same bytes appended; the vector's size afterwards.
    static INT32 ConvertPubToX(const Struct_ECCPUBLICKEYBLOB* pub, std::vector<BYTE>& out);
    static INT32 ConvertPubToY(const Struct_ECCPUBLICKEYBLOB* pub, std::vector<BYTE>& out);
    static INT32 ConvertPrvToP(const Struct_ECCPRIVATEKEYBLOB* prv, std::vector<BYTE>& out);

    // The whole blob cleared; r = the first n bytes, s = the next n, each right-aligned.
    static bool ConvertBufToSign(const BYTE* raw, ULONG len, ULONG bits, Struct_ECCSIGNATUREBLOB* sig);
    // The half cleared; the `len` bytes (at most n) written from n bytes before its end.
    static bool ConvertSignBufToR(const BYTE* buf, ULONG len, Struct_ECCSIGNATUREBLOB* sig, ULONG bits);
    static bool ConvertSignBufToS(const BYTE* buf, ULONG len, Struct_ECCSIGNATUREBLOB* sig, ULONG bits);
    // r then s, n bytes each; 2n.
    static INT32 ConvertSignToBuf(const Struct_ECCSIGNATUREBLOB* sig, ULONG bits, BYTE* out, ULONG outLen);
    static INT32 ConvertSignToBuf(const Struct_ECCSIGNATUREBLOB* sig, ULONG bits, std::vector<BYTE>& out);

    // Raw ciphertext of `len` >= 3n bytes into the blob; CipherLen = len - 3n. The blob must have
    // room for CipherLen bytes of Cipher (164 + CipherLen bytes in all).
    static bool ConvertBufToCipher(const BYTE* raw, ULONG len, ULONG bits, Struct_ECCCIPHERBLOB* cipher);
    // X, Y, C2, HASH in raw order; CipherLen + 3n.
    static INT32 ConvertCipherToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, BYTE* out, ULONG outLen);
    static INT32 ConvertCipherXToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, std::vector<BYTE>& out);
    static INT32 ConvertCipherYToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, std::vector<BYTE>& out);
};
