#pragma once
#include <cstdint>
#include <vector>

class CPkcsBase;

// Whether the object is a private key (class CKO_PRIVATE_KEY, or the Mass0 ECC private-key class).
bool IsPrivateKeyObject(const CPkcsBase* object);

// Whether the object's stored record must be private: a private object, or a private key.
bool IsPrivateRecord(const CPkcsBase* object);

// The record content an object leaves on a key: its attributes in the family's record form
// through its own filter. A private key's record is marked private (CKA_PRIVATE true), and no
// record ever holds a private exponent, a CRT part or a private key's value: those live only in
// the key's own key file. Appends to `out`; the list's code on failure (nothing appended).
uint32_t BuildStoredContent(CPkcsBase* object, std::vector<unsigned char>& out);
