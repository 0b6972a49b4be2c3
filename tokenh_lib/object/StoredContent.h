#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CAttributeList;
class CPkcsBase;

// Whether the object is a private key (class CKO_PRIVATE_KEY, or the Mass0 ECC private-key class).
bool IsPrivateKeyObject(const CPkcsBase* object);

// Whether the object's stored record must be private: a private object, or a private key.
bool IsPrivateRecord(const CPkcsBase* object);

// The record content an object leaves on a key: its attributes in the family's record form
// through its own filter, its identity (CKA_UNIQUE_ID) first when it has one. A private key's
// record is marked private (CKA_PRIVATE true), and no record ever holds a private exponent, a CRT
// part or a private key's value: those live only in the key's own key file. Appends to `out`; the
// list's code on failure (nothing appended).
uint32_t BuildStoredContent(CPkcsBase* object, std::vector<unsigned char>& out);

// The identity the library writes with an object it stores: 32 hexadecimal characters of 16
// random bytes as CKA_UNIQUE_ID, replacing any the list held. An object made again in the place
// of another (same name, same records, same files, the same attributes otherwise) differs from
// it in its identity, so what a holder of the first compares with the key tells the two apart.
// 0, or SAR_GENRANDERR when no random bytes could be had (the list is left as it was).
uint32_t GiveNewIdentity(CAttributeList& list);
