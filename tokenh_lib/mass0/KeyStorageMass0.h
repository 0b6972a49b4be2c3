#pragma once
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/object/PkcsStorage.h"

class CApduMass0Base;
class CObjectKeyPrvRSAMass0PCIE;
class CObjectKeyPubECCBase;
class CObjectKeyPubRSABase;
class PropertyMass0;

// The value steps of Mass0 keys: the key's numbers live in a key file named by the value file
// identifier of its index record. The steps hold the key, its record and the device's Mass0
// command set (none owned) and run under the device lock their caller holds.

// Writes the public key file (read right 0x0F; write right 0x11 for a private object, else 0x0F).
class BehavorObjectSaveValueMass0RSAPub : public IObjectSaveValue {
public:
    BehavorObjectSaveValueMass0RSAPub(CObjectKeyPubRSABase* key, PropertyMass0* property, CApduMass0Base* mass)
        : m_key(key), m_property(property), m_mass(mass) {}
    uint32_t SaveValue() override;

private:
    CObjectKeyPubRSABase* m_key;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};

// Reads the public key file into the key. The key file does not keep the exponent the key was
// made with, so the exponent of the key's own record, loaded before, stays when it has one.
class BehavorObjectLoadValueMass0RSAPub : public IObjectLoadValue {
public:
    BehavorObjectLoadValueMass0RSAPub(CObjectKeyPubRSABase* key, PropertyMass0* property, CApduMass0Base* mass)
        : m_key(key), m_property(property), m_mass(mass) {}
    uint32_t LoadValue() override;

private:
    CObjectKeyPubRSABase* m_key;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};

// Writes X then Y into the SM2 public key file (rights as for RSA).
class BehavorObjectSaveValueMass0ECCPub : public IObjectSaveValue {
public:
    BehavorObjectSaveValueMass0ECCPub(CObjectKeyPubECCBase* key, PropertyMass0* property, CApduMass0Base* mass)
        : m_key(key), m_property(property), m_mass(mass) {}
    uint32_t SaveValue() override;

private:
    CObjectKeyPubECCBase* m_key;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};

// Reads the SM2 public key file (its size gives the bit length) into the key.
class BehavorObjectLoadValueMass0ECCPub : public IObjectLoadValue {
public:
    BehavorObjectLoadValueMass0ECCPub(CObjectKeyPubECCBase* key, PropertyMass0* property, CApduMass0Base* mass)
        : m_key(key), m_property(property), m_mass(mass) {}
    uint32_t LoadValue() override;

private:
    CObjectKeyPubECCBase* m_key;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};

// Reads the PCIe slot key's private key file (11-byte header, then Q, P, U, DQ and DP of
// bit length / 16 bytes each, every one after a 3-byte header) into the key's private-key blob.
// A file of 343 bytes is a 1024-bit key, any other size a 2048-bit key; a file too short for the
// five parts is refused (0x0A000001) and nothing is read beyond it.
class BehavorObjectLoadValueMass0RSAPrvPCIE : public IObjectLoadValue {
public:
    BehavorObjectLoadValueMass0RSAPrvPCIE(CObjectKeyPrvRSAMass0PCIE* key, PropertyMass0* property, CApduMass0Base* mass)
        : m_key(key), m_property(property), m_mass(mass) {}
    uint32_t LoadValue() override;

private:
    CObjectKeyPrvRSAMass0PCIE* m_key;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};
