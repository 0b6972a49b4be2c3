#pragma once
#include <cstdint>
#include <vector>

#include "cryptapilib/asn1_der.h"
#include "util/base_types.h"

// DER pieces shared by the ClientHello and the version-1 TBSignedServerHello: small INTEGERs
// written with the fewest big-endian bytes, context elements holding an OCTET STRING or a SET OF
// INTEGER, and the codes of their parsers.
namespace handshakeder {

// Appends an INTEGER whose content is v in the fewest big-endian bytes (1 to 4, no sign byte).
int AppendSmallInteger(std::vector<BYTE>& out, uint32_t v);
// Appends [n] { OCTET STRING bytes }.
int AppendContextOctets(std::vector<BYTE>& out, int n, const std::vector<BYTE>& bytes);
// Appends [n] { SET OF INTEGER } with the values in the order given.
int AppendContextIntegers(std::vector<BYTE>& out, int n, const std::vector<uint32_t>& values);

// Reads an INTEGER whose content is a big-endian number of at most 4 bytes (empty: 0).
int ReadSmallInteger(asn1der::DerCursor& cur, uint32_t& v);
// The content of the OCTET STRING that the content of a context element holds.
int ReadContextOctets(const asn1der::Element& el, std::vector<BYTE>& bytes);
// The INTEGERs of the SET OF INTEGER that the content of a context element holds.
int ReadContextIntegers(const asn1der::Element& el, std::vector<uint32_t>& values);

// A parser's result: an element that runs past its parent (or past the message) makes the
// message malformed (10); a wrong tag keeps the decoder's code.
int MessageCode(int derCode);

}  // namespace handshakeder
