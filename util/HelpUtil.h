#pragma once
#include <cstddef>
#include <cstdint>

// Stateless helpers used throughout the core: hexadecimal text, blank removal, PKCS#1 v1.5
// block padding and byte reversal. Status-word mapping lives with the APDU exchange.
class CHelpUtil {
public:
    // Two hexadecimal digits per byte, first digit high nibble. Returns the number of bytes
    // written (length / 2); -1 and nothing written for odd length or a non-hex character.
    static int HexAsc2Hex(unsigned char* out, const char* text, int length);
    // Upper-case hexadecimal text of `count` bytes, NUL-terminated; returns 2 * count.
    static int Hex2HexAsc(char* out, const unsigned char* bytes, int count);
    // Copies `source` (up to its NUL, at most `length` characters) without blanks (0x20) into
    // `output` when *capacity can hold them, then stores their number in *capacity. Returns
    // the number of characters kept. `output` needs *capacity + 1 bytes and may be `source`.
    static int TrimSpace(const char* source, int length, char* output, int* capacity);

    // PKCS#1 v1.5 block of type 1 (0xFF padding) or type 2 (random non-zero padding) of k
    // bytes around n data bytes. Returns k, or -1 when n >= k - 2.
    static int RSA_padding_add_PKCS1_type_1(char* block, int k, const char* data, int n);
    static int RSA_padding_add_PKCS1_type_2(char* block, int k, const char* data, int n);
    static int RSA_padding_add_PKCS1_type_1(unsigned char* block, int k, const unsigned char* data, int n);
    static int RSA_padding_add_PKCS1_type_2(unsigned char* block, int k, const unsigned char* data, int n);
    // Strips a type 1 (RSA_unpadding_PKCS1) or type 2 (RSA_unpadding_PKCS2) block: 00, the
    // type, at least eight padding bytes (0xFF for type 1, non-zero for type 2), 00, data.
    // Returns the data length, or a negative value for a malformed block or a too small output.
    static int RSA_unpadding_PKCS1(char* out, int capacity, const char* block, int n);
    static int RSA_unpadding_PKCS2(char* out, int capacity, const char* block, int n);
    static int RSA_unpadding_PKCS1(unsigned char* out, int capacity, const unsigned char* block, int n);
    static int RSA_unpadding_PKCS2(unsigned char* out, int capacity, const unsigned char* block, int n);

    static void reverse_bytes(unsigned char* buffer, int length);

    // Card status word (or small transport code) to a GM/T 0016 result code; codes without a
    // mapping come back unchanged. CMDToSAR_2 is the variant of the Mass2 family.
    static uint32_t CMDToSAR(unsigned long code);
    static uint32_t CMDToSAR_2(unsigned long code);

    static void TraceHex(const unsigned char* bytes, int length) {}
    static void TraceBytes(const unsigned char* bytes, int length) {}
    static void TraceChars(const char* text, int length) {}
};
