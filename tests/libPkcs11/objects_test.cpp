// Objects over an emulated Mass1 key: session objects, token certificates and keys placed in the
// container their label names, search, attributes, sizes, copies and destruction, and which
// session may see which object.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11KeyFixture.h"
#include "include/skf.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

using namespace p11test;
using Bytes = std::vector<unsigned char>;

namespace {

CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;

// Before each test, the fixture adds one emulated key, initialises the library, and opens session
// h on slot 0x100.
class P11Objects : public P11Keys {
protected:
    void SetUp() override {
        P11Keys::SetUp();
        key = &AddKey("a");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        h = Open();
    }

    // The return code is checked with EXPECT, so the test goes on after a mismatch. obj stays 0
    // when the call does not set it.
    CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> tmpl, CK_RV expected = CKR_OK, CK_SESSION_HANDLE in = 0) {
        CK_OBJECT_HANDLE obj = 0;
        EXPECT_EQ(C_CreateObject(in ? in : h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &obj), expected);
        return obj;
    }
    // This creates a session data object with the given label and the 4-byte value "data".
    CK_OBJECT_HANDLE DataObject(const std::string& label, CK_SESSION_HANDLE in = 0) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        return Create({Attr(CKA_CLASS, cls), Attr(CKA_LABEL, label), Attr(CKA_VALUE, std::string("data"))}, CKR_OK, in);
    }
    Bytes Read(CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, CK_RV expected = CKR_OK, CK_SESSION_HANDLE in = 0) {
        return ReadAttribute(in ? in : h, obj, type, expected);
    }
    // An empty template is passed as a null pointer. Results are read in batches of 4 until a call
    // fails or returns none, and then the search is finalised.
    std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> tmpl, CK_SESSION_HANDLE in = 0) {
        const CK_SESSION_HANDLE s = in ? in : h;
        EXPECT_EQ(C_FindObjectsInit(s, tmpl.empty() ? nullptr : tmpl.data(), static_cast<CK_ULONG>(tmpl.size())),
                  CKR_OK);
        std::vector<CK_OBJECT_HANDLE> out;
        CK_OBJECT_HANDLE batch[4];
        CK_ULONG n = 0;
        while (C_FindObjects(s, batch, 4, &n) == CKR_OK && n) out.insert(out.end(), batch, batch + n);
        EXPECT_EQ(C_FindObjectsFinal(s), CKR_OK);
        return out;
    }
    // Has is a linear search for one handle in the list that Find returned.
    static bool Has(const std::vector<CK_OBJECT_HANDLE>& list, CK_OBJECT_HANDLE obj) {
        return std::find(list.begin(), list.end(), obj) != list.end();
    }
    // The slot's application and the container of that name in it.
    CObjectContainerBase* Container(const char* name) {
        void* app = g_p11_slotlist.GetSlot(0x100)->getAppHandle();
        return CObjectContainerBase::ContainerFindByName(reinterpret_cast<uintptr_t>(app), name);
    }
    // Each call makes a fresh 1024-bit RSA key and a self-signed certificate from it. The key is
    // freed once the DER is built.
    static Bytes Certificate() {
        EVP_PKEY* key = EVP_RSA_gen(1024);
        Bytes der = contest::SelfSigned(key, "p11 test", true);
        EVP_PKEY_free(key);
        return der;
    }
    // This creates a token certificate. Its label decides the container, so a failed or refused
    // label is checked through expected.
    CK_OBJECT_HANDLE TokenCert(const std::string& label, const Bytes& der, CK_RV expected = CKR_OK) {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        return Create({Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue), Attr(CKA_LABEL, label), Attr(CKA_VALUE, der)},
                      expected);
    }

    CK_SESSION_HANDLE h = 0;
    EmuKey* key = nullptr;
};

}  // namespace

// Data objects are session objects. The tests cover their creation refusals, label changes kept in
// memory, and destruction.
TEST_F(P11Objects, DataObjectsAreSessionObjects) {
    const CK_OBJECT_HANDLE obj = DataObject("notes");
    ASSERT_NE(obj, 0u);
    EXPECT_EQ(Read(obj, CKA_TOKEN), Bytes{CK_FALSE});
    EXPECT_EQ(Read(obj, CKA_VALUE), (Bytes{'d', 'a', 't', 'a'}));
    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(h, obj, &size), CKR_OK);
    // The size covers more than the 4-byte value alone.
    EXPECT_GT(size, 4u);
    CK_ATTRIBUTE missing{CKA_MODULUS, nullptr, 0};
    // Asking for an attribute the object lacks gives type-invalid. A null pValue does not change
    // that answer.
    EXPECT_EQ(C_GetAttributeValue(h, obj, &missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);

    // Data objects are never token objects: nothing is made.
    const size_t before = Find({}).size();
    CK_OBJECT_CLASS cls = CKO_DATA;
    // A data object asked for as a token object is refused, and the object count stays as it was.
    Create({Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue)}, CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(Find({}).size(), before);
    // A template without CKA_CLASS is incomplete.
    Create({Attr(CKA_LABEL, std::string("x"))}, CKR_TEMPLATE_INCOMPLETE);
    CK_OBJECT_CLASS beyond = 9;
    // An unknown class number is answered with the code 0x12.
    Create({Attr(CKA_CLASS, beyond)}, 0x12);
    CK_ULONG longBool = 1;
    // A 4-byte CK_ULONG given where a one-byte boolean belongs is refused as an invalid value.
    Create({Attr(CKA_CLASS, cls), Attr(CKA_PRIVATE, longBool)}, CKR_ATTRIBUTE_VALUE_INVALID);

    // Changed attributes of a session object stay in memory.
    const std::string label = "renamed";
    CK_ATTRIBUTE change = Attr(CKA_LABEL, label);
    EXPECT_EQ(C_SetAttributeValue(h, obj, &change, 1), CKR_OK);
    EXPECT_EQ(Read(obj, CKA_LABEL), Bytes(label.begin(), label.end()));
    EXPECT_EQ(C_DestroyObject(h, obj), CKR_OK);
    // After destruction the handle no longer names an object.
    Read(obj, CKA_LABEL, CKR_OBJECT_HANDLE_INVALID);
}

// Sessions on one slot share session objects. A second slot sees neither the first slot's session
// objects nor its token objects, and closing a session removes its objects for everyone.
TEST_F(P11Objects, SessionsSeeTheSessionObjectsOfTheirSlotAndTheirKeysTokenObjects) {
    // other is a second session on the same slot as h.
    const CK_SESSION_HANDLE other = Open();
    const CK_OBJECT_HANDLE mine = DataObject("mine");
    const CK_OBJECT_HANDLE theirs = DataObject("theirs", other);
    const CK_OBJECT_HANDLE gone = DataObject("gone", other);
    EXPECT_TRUE(Has(Find({}), mine));
    EXPECT_TRUE(Has(Find({}), theirs));
    EXPECT_TRUE(Has(Find({}, other), mine));
    EXPECT_EQ(Read(theirs, CKA_LABEL), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    // Session h can destroy an object that session other created.
    EXPECT_EQ(C_DestroyObject(h, gone), CKR_OK);
    EXPECT_FALSE(Has(Find({}, other), gone));

    // A key in another slot: its session's objects and its token objects stay there.
    AddKey("b");
    // The second key is plugged in only after a listener waits for it. Events are then read until
    // slot 0x101 reports, and the empty loop body skips events for other slots.
    ASSERT_TRUE(seam->WaitForListeners(1));
    Plug(*m_keys.back());
    CK_SLOT_ID slot = 0;
    while (NextEvent(&slot) == CKR_OK && slot != 0x101) {
    }
    ASSERT_EQ(slot, 0x101u);
    const CK_SESSION_HANDLE second = Open(0x101);
    const CK_OBJECT_HANDLE there = DataObject("there", second);
    // Session h, on slot 0x100, cannot read an object made in slot 0x101.
    Read(there, CKA_LABEL, CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(Login(h), CKR_OK);
    // Token objects need the user logged in, and the label "Near&Cert2" places the certificate in
    // container "Near".
    const CK_OBJECT_HANDLE cert = TokenCert("Near&Cert2", Certificate());
    ASSERT_NE(cert, 0u);
    EXPECT_TRUE(Has(Find({}, h), cert));
    // The second slot's session cannot read or find the first key's certificate.
    Read(cert, CKA_VALUE, CKR_OBJECT_HANDLE_INVALID, second);
    const std::vector<CK_OBJECT_HANDLE> secondSees = Find({}, second);
    EXPECT_FALSE(Has(secondSees, cert));
    EXPECT_FALSE(Has(secondSees, mine));
    EXPECT_TRUE(Has(secondSees, there));

    // Closing a session destroys its session objects, also for the other sessions.
    ASSERT_EQ(C_CloseSession(other), CKR_OK);
    // Closing session other removes its objects for session h as well.
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(theirs), nullptr);
    EXPECT_FALSE(Has(Find({}), theirs));
}

// A private object needs the user to be logged in. Once the user logs out, it is hidden from
// search, from reads and from size queries, and it is visible again after the next login.
TEST_F(P11Objects, PrivateObjectsNeedTheUserLoggedIn) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    Create({Attr(CKA_CLASS, cls), Attr(CKA_PRIVATE, kTrue)}, CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(h), CKR_OK);
    const CK_OBJECT_HANDLE secret = Create({Attr(CKA_CLASS, cls), Attr(CKA_PRIVATE, kTrue)});
    EXPECT_TRUE(Has(Find({}), secret));
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_FALSE(Has(Find({}), secret));
    Read(secret, CKA_VALUE, CKR_OBJECT_HANDLE_INVALID);
    CK_ULONG size = 0;
    EXPECT_EQ(C_GetObjectSize(h, secret, &size), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(Login(h), CKR_OK);
    EXPECT_EQ(Read(secret, CKA_PRIVATE), Bytes{CK_TRUE});
}

// A secret key made without CKA_EXTRACTABLE and CKA_SENSITIVE has a sensitive value. A key that is
// extractable and not sensitive does not.
TEST_F(P11Objects, SecretValuesAreSensitiveUnlessExtractable) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    const Bytes value(24, 0x42);
    const CK_OBJECT_HANDLE hidden = Create({Attr(CKA_CLASS, cls), Attr(CKA_KEY_TYPE, type), Attr(CKA_VALUE, value)});
    CK_BYTE buffer[24];
    CK_ATTRIBUTE both[2] = {{CKA_VALUE, buffer, sizeof(buffer)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
    // type is zeroed after its use in creation, so the check below proves the call wrote it.
    type = 0;
    // One sensitive entry fails the whole call, yet the other entries are still filled in.
    EXPECT_EQ(C_GetAttributeValue(h, hidden, both, 2), CKR_ATTRIBUTE_SENSITIVE);
    // The sensitive entry's length becomes CK_ULONG(-1), which is 0xFFFFFFFF with a 4-byte
    // CK_ULONG.
    EXPECT_EQ(+both[0].ulValueLen, CK_ULONG(-1));
    EXPECT_EQ(type, CKK_DES3) << "the other entries are still answered";

    const CK_OBJECT_HANDLE open = Create({Attr(CKA_CLASS, cls), Attr(CKA_KEY_TYPE, type), Attr(CKA_VALUE, value),
                                          Attr(CKA_EXTRACTABLE, kTrue), Attr(CKA_SENSITIVE, kFalse)});
    EXPECT_EQ(Read(open, CKA_VALUE), value);
    // CKA_SENSITIVE true keeps the value hidden, even when the key is extractable.
    const CK_OBJECT_HANDLE sensitive = Create({Attr(CKA_CLASS, cls), Attr(CKA_KEY_TYPE, type), Attr(CKA_VALUE, value),
                                               Attr(CKA_EXTRACTABLE, kTrue), Attr(CKA_SENSITIVE, kTrue)});
    Read(sensitive, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE);
}

// Three objects match the label. In batches of 2 they come back as 2, then 1, then 0. A second
// Init while a search is active is refused, and so is a second Final.
TEST_F(P11Objects, SearchTemplatesAndBatches) {
    const CK_OBJECT_HANDLE a = DataObject("batch");
    const CK_OBJECT_HANDLE b = DataObject("batch");
    const CK_OBJECT_HANDLE c = DataObject("batch");
    DataObject("other");
    const std::string label = "batch";
    CK_ATTRIBUTE tmpl = Attr(CKA_LABEL, label);
    ASSERT_EQ(C_FindObjectsInit(h, &tmpl, 1), CKR_OK);
    EXPECT_EQ(C_FindObjectsInit(h, &tmpl, 1), CKR_OPERATION_ACTIVE);
    CK_OBJECT_HANDLE out[2];
    CK_ULONG n = 99;
    std::set<CK_OBJECT_HANDLE> seen;
    ASSERT_EQ(C_FindObjects(h, out, 2, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    seen.insert(out, out + n);
    ASSERT_EQ(C_FindObjects(h, out, 2, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    seen.insert(out, out + n);
    ASSERT_EQ(C_FindObjects(h, out, 2, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(seen, (std::set<CK_OBJECT_HANDLE>{a, b, c}));
    EXPECT_EQ(C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);

    // A failing call leaves a count of 0 behind.
    n = 99;
    EXPECT_EQ(C_FindObjects(h, out, 2, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(C_FindObjects(h, out, 0, &n), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(C_FindObjects(0, out, 2, &n), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(n, 0u);
}

// This covers which certificate labels are accepted and which container and key spec each one
// fills. It also covers read-only sessions and missing values.
TEST_F(P11Objects, TokenObjectRules) {
    const Bytes der = Certificate();
    const CK_SESSION_HANDLE ro = Open(0x100, CKF_SERIAL_SESSION);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    const std::string label = "ABC&Cert2";
    CK_OBJECT_HANDLE obj = 0;
    std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue), Attr(CKA_LABEL, label),
                                      Attr(CKA_VALUE, der)};
    // A read-only session cannot create a token object, and this is checked before any login.
    EXPECT_EQ(C_CreateObject(ro, tmpl.data(), 4, &obj), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(Login(h), CKR_OK);

    // keySpec is the slot of the container that receives the certificate. The label digit 2 gives
    // 1, digit 1 gives 0, and "CA0" gives 0xFFFFFFFF. A label without '&' takes its first 16
    // characters as the container name, so "0123456789ABCDEFGHI2" goes to "0123456789ABCDEF".
    struct LabelCase {
        std::string label;
        CK_RV rv;
        const char* container;  // the container made, or null
        ULONG keySpec;
    } cases[] = {
        {"ABC&Cert2", CKR_OK, "ABC", 1},
        {"ABC&Cert1", CKR_OK, "ABC", 0},
        {"ABC&CA0", CKR_OK, "ABC", 0xFFFFFFFF},
        {"0123456789ABCDEF", CKR_TEMPLATE_INCONSISTENT, nullptr, 0},
        {"0123456789ABCDEFGHI2", CKR_OK, "0123456789ABCDEF", 1},
        {"XYZ&Cert3", CKR_TEMPLATE_INCONSISTENT, nullptr, 0},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.label);
        obj = TokenCert(c.label, der, c.rv);
        if (!c.container) continue;
        CObjectContainerBase* con = Container(c.container);
        ASSERT_NE(con, nullptr);
        // The container must hold the very object that was created, matched by its handle.
        CPkcsBase* stored = con->getContainerCert(c.keySpec);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetSafeHandle(), obj);
        EXPECT_EQ(Read(obj, CKA_VALUE), der);
        EXPECT_TRUE(Has(Find({}), obj));
    }
    // A refused label must not leave its container behind.
    EXPECT_EQ(Container("XYZ"), nullptr);
    // A certificate without its value, a key without its modulus.
    TokenCert("ABC&Cert2", Bytes(), CKR_OK);
    Create({Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue), Attr(CKA_LABEL, label)}, CKR_TEMPLATE_INCOMPLETE);
    CK_OBJECT_CLASS prv = CKO_PRIVATE_KEY;
    const std::string keyLabel = "ABC&RSAKey2";
    // A token private key needs more than a class and a label; with only those the template is
    // incomplete.
    Create({Attr(CKA_CLASS, prv), Attr(CKA_TOKEN, kTrue), Attr(CKA_LABEL, keyLabel)}, CKR_TEMPLATE_INCOMPLETE);
}

// Destroying a token certificate needs a read-write session and the logged-in user. It must also
// clear the container's slot, both in memory and in the record on the key.
TEST_F(P11Objects, DestroyingATokenObjectNeedsAReadWriteSessionAndTheUser) {
    ASSERT_EQ(Login(h), CKR_OK);
    const CK_OBJECT_HANDLE cert = TokenCert("Gone&Cert1", Certificate());
    ASSERT_NE(cert, 0u);
    const CK_SESSION_HANDLE ro = Open(0x100, CKF_SERIAL_SESSION);
    EXPECT_EQ(C_DestroyObject(ro, cert), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    EXPECT_EQ(C_DestroyObject(h, cert), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(h), CKR_OK);
    const std::string label = "changed";
    CK_ATTRIBUTE change = Attr(CKA_LABEL, label);
    // A read-only session is refused for attribute changes too, even while the user is logged in.
    EXPECT_EQ(C_SetAttributeValue(ro, cert, &change, 1), CKR_SESSION_READ_ONLY);

    ASSERT_EQ(C_DestroyObject(h, cert), CKR_OK);
    // The container let go of it: its slot is empty and nothing points at the gone object.
    CObjectContainerBase* con = Container("Gone");
    ASSERT_NE(con, nullptr);
    // "Gone&Cert1" occupied key spec 0, and that slot is now empty.
    EXPECT_EQ(con->getContainerCert(0), nullptr);
    EXPECT_FALSE(Has(Find({}), cert));
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(cert), nullptr);
    // Nor does the container's record on the key: an object stored later in the certificate's
    // slot is not taken for the container's.
    con->GetAttrList()->reset();
    ASSERT_EQ(con->Load(), 0u);
    EXPECT_EQ(con->ContainerName(), "Gone");
    EXPECT_FALSE(con->GetAttrList()->HasAttribute(CKA_CONTAINER_EXCH_CERT_INDEX));
}

// A file of the key seen as a data object goes under the right it is stored with, as
// SKF_DeleteFile has it: the user's (0x10) and anyone's (0xFF) files go for the user; the
// administrator's (0x01) stays, listed, with its value, and nothing of a gone file is left in the
// application's directory.
TEST_F(P11Objects, AFileIsDestroyedOnlyUnderItsOwnWriteRight) {
    // Files with write right 0x10 or 0xFF can be destroyed by the logged-in user, while a 0x01
    // file is refused. After the last deletion, the application's directory must hold the same
    // files as before.
    void* app = g_p11_slotlist.GetSlot(0x100)->getAppHandle();
    ASSERT_NE(app, nullptr);
    // This collects the file IDs found under 0x0100 in the master file. The set is empty when
    // either is missing.
    const auto directory = [&] {
        std::set<uint16_t> fids;
        const mass1emu::File* dir = key->card.mf() ? key->card.mf()->Child(0x0100) : nullptr;
        if (dir)
            for (const auto& f : dir->children) fids.insert(f->fid);
        return fids;
    };
    const std::set<uint16_t> before = directory();
    // The 0x01 file is created and written under the administrator login. The user files are
    // created under the user login.
    ASSERT_EQ(Login(h, CKU_SO, kSoPin), CKR_OK);
    ASSERT_EQ(SKF_CreateFile(app, "adm", 300, 0xFF, 0x01), SAR_OK);
    const Bytes content(300, 'a');
    ASSERT_EQ(SKF_WriteFile(app, "adm", 0, const_cast<BYTE*>(content.data()), 300), SAR_OK);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    ASSERT_EQ(Login(h), CKR_OK);
    ASSERT_EQ(SKF_CreateFile(app, "usr", 300, 0xFF, 0x10), SAR_OK);
    ASSERT_EQ(SKF_CreateFile(app, "pub", 300, 0xFF, 0xFF), SAR_OK);
    // The file name is searched with its terminating NUL included. A handle comes back only when
    // exactly one object matches.
    const auto handleOf = [&](const char* name) {
        const std::string field(name, std::strlen(name) + 1);
        const std::vector<CK_OBJECT_HANDLE> found = Find({Attr(CKA_FILE_NAME, field)});
        return found.size() == 1 ? found.front() : CK_OBJECT_HANDLE(0);
    };
    struct Case {
        const char* name;
        CK_RV expected;
    };
    for (const Case& c : {Case{"adm", CKR_USER_NOT_LOGGED_IN}, Case{"usr", CKR_OK}, Case{"pub", CKR_OK}}) {
        SCOPED_TRACE(c.name);
        const CK_OBJECT_HANDLE file = handleOf(c.name);
        ASSERT_NE(file, 0u);
        EXPECT_EQ(C_DestroyObject(h, file), c.expected);
        // A file must still be listed exactly when its destruction was refused.
        EXPECT_EQ(handleOf(c.name) != 0, c.expected != CKR_OK) << "listed while it stays";
    }
    Bytes back(300);
    ULONG n = 300;
    // The refused file still holds all 300 bytes that were written to it.
    EXPECT_EQ(SKF_ReadFile(app, "adm", 0, 300, back.data(), &n), SAR_OK);
    EXPECT_EQ(back, content);
    ASSERT_EQ(C_Logout(h), CKR_OK);
    ASSERT_EQ(Login(h, CKU_SO, kSoPin), CKR_OK);
    // The administrator deletes the 0x01 file, so the directory should return to its state before
    // the test.
    ASSERT_EQ(SKF_DeleteFile(app, "adm"), SAR_OK);
    EXPECT_EQ(directory(), before) << "no file of the three is left";
}

// A change the key refuses, at any command of its save: the call fails, the session reads the
// object as it was, and the next save (of another attribute) does not write the refused value.
TEST_F(P11Objects, ASaveTheKeyRefusesLeavesTheObjectAsItWas) {
    // Each round refuses one command of the save, chosen by skip, and counts up until a save goes
    // through. Every refusal must leave the old label in memory, through the next save of another
    // attribute, and on the key.
    ASSERT_EQ(Login(h), CKR_OK);
    const CK_OBJECT_HANDLE cert = TokenCert("Kept&Cert2", Certificate());
    ASSERT_NE(cert, 0u);
    const Bytes kept = Read(cert, CKA_LABEL);
    const std::string refused = "Refused&Cert2";
    CK_ATTRIBUTE change = Attr(CKA_LABEL, refused);
    int refusals = 0;
    // skip lets that many commands pass before the forced status. Once skip exceeds the save's
    // commands, the call succeeds and the loop ends. 200 is the cap on rounds.
    for (int skip = 0; skip < 200; ++skip) {
        mass1emu::Fault fault;
        fault.kind = mass1emu::Fault::ForceSw;
        fault.sw = 0x6A84;
        fault.skip = skip;
        fault.anyCommand = true;
        key->card.AddFault(fault);
        const CK_RV rv = C_SetAttributeValue(h, cert, &change, 1);
        // The fault is cleared before any reads, so the checks below run on a working card.
        key->card.ClearFaults();
        if (rv == CKR_OK) break;
        ++refusals;
        EXPECT_EQ(Read(cert, CKA_LABEL), kept) << "refused at command " << skip;
        const std::string id = "id" + std::to_string(skip);
        CK_ATTRIBUTE other = Attr(CKA_ID, id);
        // Saving another attribute must not write out the refused label as well.
        ASSERT_EQ(C_SetAttributeValue(h, cert, &other, 1), CKR_OK) << skip;
        EXPECT_EQ(Read(cert, CKA_LABEL), kept) << "refused at command " << skip;
        // What the key holds: the certificate's record read again from the key.
        CObjectRef<CPkcsBase> object = CObjectRef<CPkcsBase>::FromHandle(cert);
        ASSERT_TRUE(object);
        // The certificate is reloaded from the key, so the label check after it sees what the key
        // holds.
        ASSERT_EQ(object->Load(), 0u);
        EXPECT_EQ(Read(cert, CKA_LABEL), kept) << "refused at command " << skip;
    }
    // More than three refusals shows that the save needs more than three commands, and each of
    // them was exercised.
    EXPECT_GT(refusals, 3);
    // The round that succeeds finally stores the new label.
    EXPECT_EQ(Read(cert, CKA_LABEL), Bytes(refused.begin(), refused.end()));
}

// A certificate whose label names a container that does not exist yet: the container is made
// for it. When the card refuses any command of that, the call fails and leaves no container
// behind (a caller would otherwise have to find and delete it); tried again, it succeeds.
TEST_F(P11Objects, ACertificateThatFailsLeavesNoNewContainer) {
    // The commands of one certificate creation are counted. The creation is then repeated with
    // each command refused in turn, and every failure must leave no new container while a retry
    // must succeed.
    ASSERT_EQ(Login(h), CKR_OK);
    const Bytes der = Certificate();
    void* app = g_p11_slotlist.GetSlot(0x100)->getAppHandle();
    // The list is a run of NUL-terminated names. Parsing stops at an empty name or at the reported
    // length.
    const auto containers = [&] {
        std::vector<char> list(1024);
        ULONG n = static_cast<ULONG>(list.size());
        EXPECT_EQ(SKF_EnumContainer(app, list.data(), &n), SAR_OK);
        std::vector<std::string> names;
        for (size_t i = 0; i < n && list[i]; i += names.back().size() + 1) names.emplace_back(&list[i]);
        return names;
    };
    // A container the module made and holds open, closed and deleted again.
    const auto remove = [&](const std::string& name) {
        CObjectContainerBase* c = Container(name.c_str());
        ASSERT_NE(c, nullptr);
        void* device = g_p11_slotlist.GetSlot(0x100)->getDevHandle();
        ASSERT_TRUE(g_p11_ThreadControl.Thread().ForgetContainer(device, reinterpret_cast<void*>(c->GetSafeHandle())));
        ASSERT_EQ(SKF_DeleteContainer(app, name.c_str()), SAR_OK);
    };
    const std::vector<std::string> before = containers();
    // The commands of one creation, counted without a fault.
    size_t start = key->card.received.size();
    const CK_OBJECT_HANDLE counted = TokenCert("Counted&Cert2", der);
    ASSERT_NE(counted, 0u);
    const size_t steps = key->card.received.size() - start;
    std::vector<std::string> expected = before;
    expected.push_back("Counted");
    ASSERT_EQ(containers(), expected);
    // The counting run's container is removed, so every round starts from the original list.
    remove("Counted");
    int failed = 0;
    // Round n lets n commands pass and refuses the next one.
    for (size_t n = 0; n < steps; ++n) {
        SCOPED_TRACE("command " + std::to_string(n) + " refused");
        mass1emu::Fault f;
        f.kind = mass1emu::Fault::ForceSw;
        f.sw = 0x6A84;
        f.skip = static_cast<int>(n);
        f.anyCommand = true;
        key->card.AddFault(f);
        const std::string name = "New";
        CK_OBJECT_HANDLE obj = 0;
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        const std::string label = name + "&Cert2";
        std::vector<CK_ATTRIBUTE> tmpl = {Attr(CKA_CLASS, cls), Attr(CKA_TOKEN, kTrue), Attr(CKA_LABEL, label),
                                          Attr(CKA_VALUE, der)};
        const CK_RV rv = C_CreateObject(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &obj);
        key->card.ClearFaults();
        const std::vector<std::string> now = containers();
        const bool made = std::find(now.begin(), now.end(), name) != now.end();
        if (rv != CKR_OK) {
            ++failed;
            EXPECT_FALSE(made) << "a failed call leaves no container";
            // The same template, tried again without a fault, must succeed.
            EXPECT_EQ(C_CreateObject(h, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &obj), CKR_OK)
                << "tried again";
        } else {
            EXPECT_TRUE(made);
        }
        // The rounds stop at the first failure so that errors do not cascade.
        if (HasFailure()) break;
        // Each round ends by deleting "New", so the next round creates it afresh.
        remove(name);
        ASSERT_EQ(containers(), before);
    }
    // At least one round must actually fail, or the check above would be empty.
    EXPECT_GT(failed, 0);
}
