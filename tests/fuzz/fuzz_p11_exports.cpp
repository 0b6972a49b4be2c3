// PKCS#11 templates and mechanism parameters through the module's exports, on a logged-in
// read-write session over an emulated Mass1 key: C_CreateObject, C_FindObjectsInit,
// C_SetAttributeValue, C_GenerateKeyPair, C_EncryptInit (and the other operation
// initialisations) and C_UnwrapKey, each with templates and a mechanism read from the input.
// Every input starts from the same key: the objects it creates are destroyed again, with the
// containers their labels made, no input makes a key in the container of the module's key pair,
// and what it changes of that pair's attributes is set back. After each input the state every
// input starts from is compared: the key's files with their contents and keys, and, after an
// input whose calls could change them, the number of objects the session finds and every
// attribute of the module's keys. Where an input left it otherwise (an
// attribute that cannot be set back, such as CKA_EXTRACTABLE once false, or a file written
// anew), the key is put back as saved and the module started again on it. What the key recorded
// of the input's commands is forgotten:
// an input leaves the memory as it found it, so that libFuzzer's leak check after each input stays
// on. Any result is fine except a crash, an overrun, or a result that reports success with an
// output larger than its buffer.
//
// The outputs an operation reads (attribute values, the objects found, what a cipher or signature
// gives) go into buffers of the room the operation byte chooses (its bits 5 and 6): ample, exactly
// the size the module gave for a null buffer, one byte less, or none. Each is a heap block of
// exactly that room with a watched byte after it (guarded_block.h), so that a byte written past the
// room shows, a room of no bytes included.
#include <openssl/err.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardCrypto.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass1/Mass1CardState.h"
#include "fuzz_input.h"
#include "guarded_block.h"
#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_ObjectLabel.h"
#include "run_folder.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"

namespace {

constexpr char kSoPin[] = "admin123";
// The container of the RSA key pair the module makes for the run.
constexpr char kKeysContainer[] = "FuzzCon";
constexpr char kUserPin[] = "user1234";
// The owner's device-authentication key of a Mass1 key as issued.
const std::vector<uint8_t> kDevAuthKey = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                                          0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};

// The key's owner authenticates through the device, as before an application is created.
uint32_t DevAuthenticate(CUKeyBase& device) {
    std::vector<uint8_t> challenge;
    if (uint32_t rc = device.PerformGenRandom(8, challenge)) return rc;
    std::vector<uint8_t> crypt;
    if (!mass1emu::Des3Ecb(kDevAuthKey, challenge, true, crypt)) return 1;
    return device.PerformDevAuth(crypt.data(), static_cast<unsigned int>(crypt.size()));
}

using Reader = FuzzInput;
using Bytes = std::vector<uint8_t>;

// Attribute types the module reads; a selector past the table takes four bytes of its own.
const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS,
    CKA_KEY_TYPE,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LABEL,
    CKA_VALUE,
    CKA_VALUE_LEN,
    CKA_MODULUS_BITS,
    CKA_MODULUS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,
    CKA_PRIME_2,
    CKA_EXPONENT_1,
    CKA_EXPONENT_2,
    CKA_COEFFICIENT,
    CKA_ID,
    CKA_SUBJECT,
    CKA_ISSUER,
    CKA_SERIAL_NUMBER,
    CKA_CERTIFICATE_TYPE,
    CKA_APPLICATION,
    CKA_OBJECT_ID,
    CKA_SENSITIVE,
    CKA_EXTRACTABLE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_SIGN,
    CKA_VERIFY,
    CKA_MODIFIABLE,
    CKA_START_DATE,
    CKA_END_DATE,
    CKA_LOCAL,
    CKA_DERIVE,
    CKA_VENDOR_DEFINED,
};
const CK_MECHANISM_TYPE kMechanisms[] = {
    CKM_RSA_PKCS_KEY_PAIR_GEN,
    CKM_RSA_PKCS,
    CKM_RSA_X_509,
    CKM_MD5_RSA_PKCS,
    CKM_SHA1_RSA_PKCS,
    CKM_RC2_ECB,
    CKM_RC2_CBC,
    CKM_RC4,
    CKM_DES_ECB,
    CKM_DES_CBC,
    CKM_DES_CBC_PAD,
    CKM_DES3_ECB,
    CKM_DES3_CBC,
    CKM_DES3_CBC_PAD,
    CKM_MD2,
    CKM_MD5,
    CKM_SHA_1,
    CKM_DES3_KEY_GEN,
};

// A template as the input gives it: a count, then per entry a type selector, a length byte
// (0xFF: no value pointer, with a length from the next byte) and the value bytes.
struct Template {
    std::vector<CK_ATTRIBUTE> entries;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> values;

    void Read(Reader& in) {
        const unsigned count = in.Byte() % 9;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t selector = in.Byte();
            const CK_ATTRIBUTE_TYPE type = selector < sizeof(kTypes) / sizeof(kTypes[0])
                                               ? kTypes[selector]
                                               : static_cast<CK_ATTRIBUTE_TYPE>(in.U32());
            const uint8_t length = in.Byte();
            if (length == 0xFF) {
                entries.push_back(CK_ATTRIBUTE{type, nullptr, in.Byte()});
                continue;
            }
            values.push_back(std::make_unique<std::vector<uint8_t>>(in.Bytes(length)));
            std::vector<uint8_t>& v = *values.back();
            // The value is exactly as long as the entry says, so that a read past it shows.
            entries.push_back(CK_ATTRIBUTE{type, v.empty() ? nullptr : v.data(), static_cast<CK_ULONG>(v.size())});
        }
    }
    CK_ATTRIBUTE* data() { return entries.empty() ? nullptr : entries.data(); }
    // Whether a label of the template names the container of the module's key pair: a key made
    // there would take the pair's place, and every later input would find another key.
    bool NamesTheKeysContainer() const {
        for (const CK_ATTRIBUTE& a : entries) {
            if (a.type != CKA_LABEL || !a.pValue) continue;
            const char* text = static_cast<const char*>(a.pValue);
            std::string name;
            if (p11label::ContainerName(std::string(text, strnlen(text, a.ulValueLen)), &name) &&
                strcasecmp(name.c_str(), kKeysContainer) == 0)
                return true;
        }
        return false;
    }
    CK_ULONG size() const { return static_cast<CK_ULONG>(entries.size()); }
    // A key pair generated on the key with a modulus above 1024 bits takes long; such an input
    // shows nothing a 1024-bit one does not.
    bool AsksForALargeKey() const {
        for (const CK_ATTRIBUTE& a : entries) {
            if (a.type != CKA_MODULUS_BITS || !a.pValue || a.ulValueLen != sizeof(CK_ULONG)) continue;
            CK_ULONG bits = 0;
            std::memcpy(&bits, a.pValue, sizeof(bits));
            if (bits > 1024) return true;
        }
        return false;
    }
};

struct Mechanism {
    CK_MECHANISM m{};
    std::vector<uint8_t> parameter;

    void Read(Reader& in) {
        const uint8_t selector = in.Byte();
        m.mechanism = selector < sizeof(kMechanisms) / sizeof(kMechanisms[0])
                          ? kMechanisms[selector]
                          : static_cast<CK_MECHANISM_TYPE>(in.U32());
        const uint8_t length = in.Byte();
        if (length == 0xFF) {
            m.pParameter = nullptr;
            m.ulParameterLen = in.Byte();
            return;
        }
        parameter = in.Bytes(length);
        m.pParameter = parameter.empty() ? nullptr : parameter.data();
        m.ulParameterLen = static_cast<CK_ULONG>(parameter.size());
    }
};

// The emulated key and the session, made once for the whole run.
struct Module {
    emu::CEmuOsSeam* seam = nullptr;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    std::unique_ptr<mass1emu::Mass1CardNode> node;
    const std::string path = "/dev/sgfuzz_zqw_sk_ukey";
    const std::string pairLabel = std::string(kKeysContainer) + "&RSAKey2";
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE secret = 0;  // a triple-DES session key
    CK_OBJECT_HANDLE rsaPublic = 0, rsaPrivate = 0;
    // The objects the session sees once the module is ready; the key as saved then, and the state
    // every input starts from: the key's files and the attributes of the module's keys.
    std::vector<CK_OBJECT_HANDLE> baseline;
    Bytes saved;
    std::string files, attributes;
    // An input made something (an object, or a container by a key pair's label): the objects
    // that are not the baseline's go after it, and those left are counted.
    bool made = false;
    // An input set attributes of the module's keys: they are compared after it.
    bool keysSet = false;
    // How often an input left the state otherwise, and the key was put back.
    unsigned long restored = 0;

    Module() {
        seam = new emu::CEmuOsSeam();
        SetOsSeam(seam);
        keys = mass1emu::RegisterKeyHandlers(card);
        node = std::make_unique<mass1emu::Mass1CardNode>(card);
        seam->AddNode(path, emu::InquiryMass1("1.02"), node->Handler());
        uint32_t rc = 1;
        CUKeyBase* device = CUKeyBase::getOrConnect(path.c_str(), &rc);
        if (!device || device->PerformInitDev("SER16") != 0 || DevAuthenticate(*device) != 0 ||
            device->PerformCreateApp("Default", kSoPin, 5, kUserPin, 5, 0xFF) != 0)
            std::abort();
        device->Release();
        card.ResetSession();
        Start();
        CK_MECHANISM pair{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 1024;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pubT[] = {
            {CKA_LABEL, const_cast<char*>(pairLabel.data()), static_cast<CK_ULONG>(pairLabel.size())},
            {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
        CK_ATTRIBUTE prvT[] = {{CKA_PRIVATE, &yes, 1}};
        if (C_GenerateKeyPair(session, &pair, pubT, 2, prvT, 1, &rsaPublic, &rsaPrivate) != CKR_OK) std::abort();
        baseline = Objects();
        saved = mass1emu::Mass1CardState::Save(card, keys.get());
        files = Files();
        attributes = KeyAttributes();
    }

    // The module started on the key, a logged-in read-write session, and the session's
    // triple-DES key, always of the same value.
    void Start() {
        if (C_Initialize(nullptr) != CKR_OK ||
            C_OpenSession(0x100, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
            C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                    static_cast<CK_ULONG>(std::strlen(kUserPin))) != CKR_OK)
            std::abort();
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_KEY_TYPE des3 = CKK_DES3;
        CK_BBOOL yes = CK_TRUE;
        static const uint8_t kValue[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                                           0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
        CK_ATTRIBUTE secretT[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                                  {CKA_KEY_TYPE, &des3, sizeof(des3)},
                                  {CKA_VALUE, const_cast<uint8_t*>(kValue), sizeof(kValue)},
                                  {CKA_ENCRYPT, &yes, 1},
                                  {CKA_DECRYPT, &yes, 1},
                                  {CKA_WRAP, &yes, 1},
                                  {CKA_UNWRAP, &yes, 1},
                                  {CKA_EXTRACTABLE, &yes, 1}};
        if (C_CreateObject(session, secretT, 8, &secret) != CKR_OK) std::abort();
    }

    // Back to the key as saved: the module ends, the key's state is put back, and the module
    // starts on it again, finding the key pair by its label.
    void Restore() {
        ++restored;
        C_CloseAllSessions(0x100);
        C_Finalize(nullptr);
        if (!mass1emu::Mass1CardState::Load(saved, card, keys.get())) std::abort();
        card.ResetSession();
        Start();
        rsaPublic = rsaPrivate = 0;
        for (CK_OBJECT_HANDLE object : Objects()) {
            CK_OBJECT_CLASS cls = 0;
            CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof(cls)};
            if (object == secret || C_GetAttributeValue(session, object, &a, 1) != CKR_OK) continue;
            if (cls == CKO_PUBLIC_KEY) rsaPublic = object;
            if (cls == CKO_PRIVATE_KEY) rsaPrivate = object;
        }
        baseline = Objects();
    }

    // Every object the session finds, in increasing order.
    std::vector<CK_OBJECT_HANDLE> Objects() const {
        std::vector<CK_OBJECT_HANDLE> all;
        if (C_FindObjectsInit(session, nullptr, 0) != CKR_OK) std::abort();
        CK_OBJECT_HANDLE found[64];
        CK_ULONG count = 0;
        while (C_FindObjects(session, found, 64, &count) == CKR_OK && count > 0)
            all.insert(all.end(), found, found + count);
        C_FindObjectsFinal(session);
        std::sort(all.begin(), all.end());
        return all;
    }

    // What an input may not change: the key's files (identifier, kind, rights, content and keys
    // of every file under the master file; the files of a directory in the order of their
    // identifiers, as a file written anew comes last in the card's own list), and every attribute
    // of the module's three keys, each as one text.
    std::string Files() const {
        std::string out;
        Describe(card.mf(), out);
        return out;
    }
    std::string KeyAttributes() const {
        std::string out;
        for (CK_OBJECT_HANDLE key : {secret, rsaPublic, rsaPrivate}) out += Attributes(key);
        return out;
    }
    static void Put(std::string& out, const Bytes& bytes) {
        out.append(bytes.begin(), bytes.end());
        out += "|";
    }
    static void Describe(const mass1emu::File* f, std::string& out) {
        out += std::to_string(f->fid) + ":" + std::to_string(f->type) + ":" + std::to_string(f->size) + ":" +
               std::to_string(f->ac1) + ":" + std::to_string(f->ac2) + ":" + std::to_string(f->sfi) + "=";
        Put(out, f->data);
        for (const mass1emu::Key& k : f->keys) {
            out += std::to_string(k.type) + "/" + std::to_string(k.id) + "/" + std::to_string(k.triesLeft) + "/" +
                   std::to_string(k.changed) + "/";
            Put(out, Bytes(k.header, k.header + sizeof(k.header)));
            Put(out, k.value);
        }
        out += "{";
        std::vector<const mass1emu::File*> children;
        for (const auto& child : f->children) children.push_back(child.get());
        std::sort(children.begin(), children.end(),
                  [](const mass1emu::File* a, const mass1emu::File* b) { return a->fid < b->fid; });
        for (const mass1emu::File* child : children) Describe(child, out);
        out += "}";
    }
    // Every attribute of the table, in one template: the sizes first, then the values (an
    // attribute the key does not show keeps its unavailable length).
    std::string Attributes(CK_OBJECT_HANDLE key) const {
        constexpr size_t n = sizeof(kTypes) / sizeof(kTypes[0]);
        std::vector<CK_ATTRIBUTE> t(n);
        for (size_t i = 0; i < n; ++i) t[i] = CK_ATTRIBUTE{kTypes[i], nullptr, 0};
        C_GetAttributeValue(session, key, t.data(), n);
        std::vector<Bytes> values(n);
        for (size_t i = 0; i < n; ++i) {
            if (t[i].ulValueLen == CK_UNAVAILABLE_INFORMATION || t[i].ulValueLen > 4096) continue;
            values[i].resize(t[i].ulValueLen);
            t[i].pValue = values[i].empty() ? nullptr : values[i].data();
        }
        C_GetAttributeValue(session, key, t.data(), n);
        std::string out = "key:";
        for (size_t i = 0; i < n; ++i) {
            out += std::to_string(t[i].ulValueLen) + "=";
            if (t[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) Put(out, values[i]);
        }
        return out + "\n";
    }

    // Back to the state every input starts from: the objects the input made, and the containers
    // their labels made, are destroyed; where the state is still otherwise, the key is put back.
    // The key's files are compared after every input; the objects found after an input that made
    // one, the keys' attributes after one that set attributes of a key of the module's (the only
    // calls that change them: listing the objects and reading every attribute take most of a
    // quick input's time). The state must then be the one every input starts from.
    void Settle() {
        bool same = true;
        if (made) {
            // Every object that is not the baseline's goes; those left must be the baseline's.
            size_t kept = 0;
            for (CK_OBJECT_HANDLE object : Objects()) {
                if (std::binary_search(baseline.begin(), baseline.end(), object))
                    ++kept;
                else if (C_DestroyObject(session, object) != CKR_OK)
                    same = false;
            }
            same = same && kept == baseline.size();
        }
        const bool checkKeys = keysSet;
        made = keysSet = false;
        same = same && Files() == files && (!checkKeys || KeyAttributes() == attributes);
        if (same) return;
        Restore();
        if (Files() != files || KeyAttributes() != attributes || Objects().size() != baseline.size()) __builtin_trap();
    }
};

// How much room an operation gives its outputs.
enum class Room : uint8_t {
    kAmple,  // as much as any output needs, without asking for the size first
    kExact,  // the size the module gave for a null buffer
    kShort,  // one byte less than that
    kNone,   // no bytes
};

Room RoomOf(uint8_t op) { return static_cast<Room>((op >> 5) % 4); }

// The room to give an output of `asked` bytes (the size the module gave; `ample` when it was not
// asked).
size_t RoomFor(Room room, CK_ULONG asked, size_t ample) {
    switch (room) {
    case Room::kAmple: return ample;
    case Room::kExact: return asked;
    case Room::kShort: return asked > 0 ? asked - 1 : 0;
    default: return 0;
    }
}

// An output of at most `ample` bytes through `call(buffer, &length)` with the room chosen: asked
// for with a null buffer first, unless the room is ample. A success whose length outgrows the
// room is a fault of the module.
template <class Call>
CK_RV Output(Room room, size_t ample, Call&& call) {
    CK_ULONG asked = static_cast<CK_ULONG>(ample);
    if (room != Room::kAmple) {
        asked = 0;
        const CK_RV rv = call(nullptr, &asked);
        if (rv != CKR_OK) return rv;
        if (asked > ample) asked = static_cast<CK_ULONG>(ample);
    }
    GuardedBlock buffer(RoomFor(room, asked, ample));
    CK_ULONG length = static_cast<CK_ULONG>(buffer.size());
    const CK_RV rv = call(buffer.data(), &length);
    if (rv == CKR_OK && length > buffer.size()) std::abort();
    return rv;
}

// The attributes of `object` named by `t`'s entries (when it names none, those of the table up to
// CKA_PUBLIC_EXPONENT: every object has some of them, of one byte to a modulus), each read into the
// room chosen.
void ReadAttributes(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, const Template& t, Room room) {
    constexpr size_t kCommon = 10;
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const CK_ATTRIBUTE& a : t.entries) types.push_back(a.type);
    if (types.empty()) types.assign(kTypes, kTypes + kCommon);
    for (CK_ATTRIBUTE_TYPE type : types) {
        Output(room, 4096, [&](uint8_t* out, CK_ULONG* size) {
            CK_ATTRIBUTE a{type, out, out ? *size : 0};
            const CK_RV rv = C_GetAttributeValue(h, object, &a, 1);
            *size = a.ulValueLen;
            return rv;
        });
    }
}

CK_OBJECT_HANDLE KeyFor(Module& module, uint8_t which) {
    switch (which % 4) {
    case 0: return module.secret;
    case 1: return module.rsaPublic;
    case 2: return module.rsaPrivate;
    default: return 0x7FFFFFFF;
    }
}

void Destroy(Module& module, CK_OBJECT_HANDLE object) {
    module.made = true;
    if (object && object != module.secret && object != module.rsaPublic && object != module.rsaPrivate)
        C_DestroyObject(module.session, object);
}

void RunOperation(Module& module, Reader& in) {
    const CK_SESSION_HANDLE h = module.session;
    const uint8_t op = in.Byte();
    switch (op % 8) {
    case 0: {
        Template t;
        t.Read(in);
        if (t.NamesTheKeysContainer()) break;
        CK_OBJECT_HANDLE object = 0;
        if (C_CreateObject(h, t.data(), t.size(), &object) == CKR_OK) Destroy(module, object);
        break;
    }
    case 1: {
        // The objects the template finds, in room for 8 handles (for none when the room is none),
        // then the template's attributes of each.
        Template t;
        t.Read(in);
        if (C_FindObjectsInit(h, t.data(), t.size()) == CKR_OK) {
            const CK_ULONG max = RoomOf(op) == Room::kNone ? 0 : 8;
            GuardedBlock found(max * sizeof(CK_OBJECT_HANDLE));
            auto* handles = reinterpret_cast<CK_OBJECT_HANDLE*>(found.data());
            CK_ULONG count = 99;
            if (C_FindObjects(h, handles, max, &count) != CKR_OK) count = 0;
            if (count > max) std::abort();
            C_FindObjectsFinal(h);
            for (CK_ULONG i = 0; i < count; ++i) ReadAttributes(h, handles[i], t, RoomOf(op));
        }
        break;
    }
    case 2: {
        // A session data object of the input's own, changed by the template.
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL no = CK_FALSE;
        const std::string label = "fuzz data";
        CK_ATTRIBUTE base[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                               {CKA_TOKEN, &no, 1},
                               {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
        CK_OBJECT_HANDLE object = 0;
        const bool own = C_CreateObject(h, base, 3, &object) == CKR_OK;
        const CK_OBJECT_HANDLE target = (in.Byte() & 1) || !own ? KeyFor(module, in.Byte()) : object;
        Template t;
        t.Read(in);
        // A key of the module's keeps its attributes for the next input: what the template
        // changes is set back, and a template that would give it an attribute it lacks (which
        // nothing takes away again) is not applied.
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::vector<uint8_t>>> before;
        bool apply = true;
        if (target != object) {
            module.keysSet = true;
            for (const CK_ATTRIBUTE& a : t.entries) {
                CK_ATTRIBUTE q{a.type, nullptr, 0};
                if (C_GetAttributeValue(h, target, &q, 1) != CKR_OK || q.ulValueLen > 4096) {
                    apply = false;
                    break;
                }
                std::vector<uint8_t> value(q.ulValueLen);
                q.pValue = value.empty() ? nullptr : value.data();
                if (C_GetAttributeValue(h, target, &q, 1) == CKR_OK) before.emplace_back(a.type, std::move(value));
            }
        }
        if (apply && C_SetAttributeValue(h, target, t.data(), t.size()) == CKR_OK) {
            ReadAttributes(h, target, t, RoomOf(op));
            for (auto& [type, value] : before) {
                CK_ATTRIBUTE back{type, value.empty() ? nullptr : value.data(), static_cast<CK_ULONG>(value.size())};
                C_SetAttributeValue(h, target, &back, 1);
            }
        }
        if (own) C_DestroyObject(h, object);
        break;
    }
    case 3: {
        Mechanism m;
        m.Read(in);
        Template pub, prv;
        pub.Read(in);
        prv.Read(in);
        if (pub.AsksForALargeKey() || prv.AsksForALargeKey() || pub.NamesTheKeysContainer() ||
            prv.NamesTheKeysContainer())
            break;
        CK_OBJECT_HANDLE a = 0, b = 0;
        if (C_GenerateKeyPair(h, &m.m, pub.data(), pub.size(), prv.data(), prv.size(), &a, &b) == CKR_OK) {
            Destroy(module, a);
            Destroy(module, b);
        }
        break;
    }
    case 4:
    case 5: {
        // An operation started with the input's mechanism and key, then run once.
        Mechanism m;
        m.Read(in);
        const CK_OBJECT_HANDLE key = KeyFor(module, in.Byte());
        const std::vector<uint8_t> data = in.Bytes(in.Byte());
        std::vector<uint8_t> out(512);
        CK_BYTE nothing = 0;
        CK_BYTE_PTR in_ = data.empty() ? &nothing : const_cast<CK_BYTE_PTR>(data.data());
        const CK_ULONG inLen = static_cast<CK_ULONG>(data.size());
        // The output in the room chosen (a size asked for leaves the operation open).
        auto run = [&](CK_RV (*call)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)) {
            Output(RoomOf(op), out.size(),
                   [&](uint8_t* buffer, CK_ULONG* size) { return call(h, in_, inLen, buffer, size); });
        };
        switch ((op >> 3) % 4) {
        case 0:
            if (C_EncryptInit(h, &m.m, key) == CKR_OK) run(C_Encrypt);
            break;
        case 1:
            if (C_DecryptInit(h, &m.m, key) == CKR_OK) run(C_Decrypt);
            break;
        case 2:
            if (C_SignInit(h, &m.m, key) == CKR_OK) run(C_Sign);
            break;
        default:
            if (C_VerifyInit(h, &m.m, key) == CKR_OK) C_Verify(h, in_, inLen, out.data(), 128);
            break;
        }
        // An operation left open (a call that failed without ending it) ends here.
        CK_ULONG rest = static_cast<CK_ULONG>(out.size());
        C_EncryptFinal(h, out.data(), &rest);
        rest = static_cast<CK_ULONG>(out.size());
        C_DecryptFinal(h, out.data(), &rest);
        rest = static_cast<CK_ULONG>(out.size());
        C_SignFinal(h, out.data(), &rest);
        C_VerifyFinal(h, out.data(), 128);
        break;
    }
    default: {
        Mechanism m;
        m.Read(in);
        const CK_OBJECT_HANDLE unwrapping = KeyFor(module, in.Byte());
        const std::vector<uint8_t> wrapped = in.Bytes(in.Byte());
        Template t;
        t.Read(in);
        if (t.NamesTheKeysContainer()) break;
        CK_OBJECT_HANDLE key = 0;
        CK_BYTE nothing = 0;
        if (C_UnwrapKey(h, &m.m, unwrapping, wrapped.empty() ? &nothing : const_cast<CK_BYTE_PTR>(wrapped.data()),
                        static_cast<CK_ULONG>(wrapped.size()), t.data(), t.size(), &key) == CKR_OK)
            Destroy(module, key);
        break;
    }
    }
}

Module* g_module = nullptr;

// At exit the session ends and the module lets go of the key, so that what remains is a leak.
void CloseModule() {
    std::fprintf(stderr, "fuzz_p11_exports: %lu inputs left the key otherwise; it was put back\n", g_module->restored);
    C_CloseAllSessions(0x100);
    C_Finalize(nullptr);
    SetOsSeam(nullptr);
    delete g_module->seam;
    delete g_module;
}

// The module over the prepared key, made once.
Module* TheModule() {
    static Module* module = [] {
        g_module = new Module();
        std::atexit(CloseModule);
        return g_module;
    }();
    return module;
}

// Made before the first input: the key's pairs take longer to generate than an input may.
const fuzzrun::BeforeFirstInput kReady([] { TheModule(); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Module* module = TheModule();
    Reader in(data, size);
    for (int i = 0; i < 4 && !in.Empty(); ++i) RunOperation(*module, in);
    module->Settle();
    // What the key kept of the input goes: its record of the commands, which only tests read,
    // and the errors its card's OpenSSL calls left on this thread.
    module->seam->ClearCommands(module->path);
    module->card.received.clear();
    ERR_clear_error();
    return 0;
}
