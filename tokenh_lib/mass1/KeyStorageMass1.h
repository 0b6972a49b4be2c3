#pragma once
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/PkcsStorage.h"

class CObjectKeyPubECCBase;
class CObjectKeyPubRSABase;
class PropertyMass1;

// The value steps of Mass1 public keys: the key's numbers live in its value file, written and
// read through the card's key-file commands in the application's directory.

class BehavorObjectSaveValueMass1RSAPub : public IObjectSaveValue, public IMass1KeyValue {
public:
    BehavorObjectSaveValueMass1RSAPub(CObjectKeyPubRSABase* key, PropertyMass1* property)
        : m_key(key), m_property(property) {}
    uint32_t SaveValue() override;
    // The stored modulus (read with the key's CKA_MODULUS_BITS) against the key's.
    uint32_t MatchesStored(bool& same) override;

private:
    CObjectKeyPubRSABase* m_key;
    PropertyMass1* m_property;
};

// Reads the modulus with the key's CKA_MODULUS_BITS. The card's key file keeps no exponent, so
// the exponent of the key's own record, loaded before, stays when it has one.
class BehavorObjectLoadValueMass1RSAPub : public IObjectLoadValue {
public:
    BehavorObjectLoadValueMass1RSAPub(CObjectKeyPubRSABase* key, PropertyMass1* property)
        : m_key(key), m_property(property) {}
    uint32_t LoadValue() override;

private:
    CObjectKeyPubRSABase* m_key;
    PropertyMass1* m_property;
};

class BehavorObjectSaveValueMass1ECCPub : public IObjectSaveValue, public IMass1KeyValue {
public:
    BehavorObjectSaveValueMass1ECCPub(CObjectKeyPubECCBase* key, PropertyMass1* property)
        : m_key(key), m_property(property) {}
    uint32_t SaveValue() override;
    // The stored point against the key's.
    uint32_t MatchesStored(bool& same) override;

private:
    CObjectKeyPubECCBase* m_key;
    PropertyMass1* m_property;
};

// Reads the point (256 bits) into the key.
class BehavorObjectLoadValueMass1ECCPub : public IObjectLoadValue {
public:
    BehavorObjectLoadValueMass1ECCPub(CObjectKeyPubECCBase* key, PropertyMass1* property)
        : m_key(key), m_property(property) {}
    uint32_t LoadValue() override;

private:
    CObjectKeyPubECCBase* m_key;
    PropertyMass1* m_property;
};
