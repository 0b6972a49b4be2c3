// Attributes, attribute lists and the fixed templates.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tokenh_lib/mass0/AttributeTemplatesMass0.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gathers a type's value into a fresh vector so that tests can compare whole byte strings. The
// result is whatever GetValue leaves in it.
Bytes ValueOf(const CAttributeList& list, CK_ATTRIBUTE_TYPE type) {
    Bytes v;
    list.GetValue(type, v);
    return v;
}

// A default attribute reads its type as kUnset. It returns fallback values: all-ones for a number,
// 0 for a boolean, 0xFF for a byte and a null pointer.
TEST(Attribute, NumbersAndBooleansHaveFixedWidths) {
    CAttribute a;
    EXPECT_EQ(CAttribute::kUnset, a.GetAttrType());
    EXPECT_EQ(0xFFFFFFFFu, a.GetValueULONG());
    EXPECT_EQ(0, a.GetValueBOOL());
    EXPECT_EQ(0xFF, a.GetValueBYTE());
    EXPECT_EQ(nullptr, a.GetAttrValue());

    // A number is stored as four little-endian bytes, so 0x01020304 becomes 04 03 02 01.
    a.SetAttrValueULONG(0x01020304);
    EXPECT_EQ((Bytes{4, 3, 2, 1}), a.Value());
    a.SetAttrValueBOOL(1);
    EXPECT_EQ((Bytes{1}), a.Value());

    // A short value reads as a little-endian number; a long one by its first four bytes.
    const unsigned char two[] = {0x34, 0x12};
    // Two bytes 34 12 read back as 0x1234, because a value shorter than four bytes is widened
    // little-endian.
    a.SetAttrValueBYTE(two, 2);
    EXPECT_EQ(0x1234u, a.GetValueULONG());
    const unsigned char six[] = {1, 2, 3, 4, 5, 6};
    // With six bytes only the first four count, giving 0x04030201. GetAttrValue(5) points at the
    // last byte, and index 6, equal to the length, gives null.
    a.SetAttrValueBYTE(six, 6);
    EXPECT_EQ(0x04030201u, a.GetValueULONG());
    EXPECT_EQ(&a.Value()[5], a.GetAttrValue(5));
    EXPECT_EQ(nullptr, a.GetAttrValue(6));
    // A negative length leaves the attribute with an empty value.
    a.SetAttrValueBYTE(six, -1);
    EXPECT_EQ(0u, a.GetAttrLen());
}

// A null buffer with a null length is rejected, and a null buffer with a length asks only for the
// size. A length that is too small gets BUFFER_TOO_SMALL and is overwritten with the needed 3.
// That is why the next call, passing the same len, succeeds.
TEST(Attribute, ExportValueFollowsTheSizeProtocol) {
    CAttribute a(CKA_VALUE, "abc", 3);
    CK_ULONG len = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, a.ExportValue(nullptr, nullptr));
    EXPECT_EQ(SAR_OK, a.ExportValue(nullptr, &len));
    EXPECT_EQ(3u, len);
    unsigned char out[3];
    len = 2;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, a.ExportValue(out, &len));
    EXPECT_EQ(3u, len);
    EXPECT_EQ(SAR_OK, a.ExportValue(out, &len));
    EXPECT_EQ(0, std::memcmp(out, "abc", 3));
}

// Equals fails if the type, the length or any byte differs. A null entry is never equal, and two
// empty values with null pointers are equal.
TEST(Attribute, EqualsComparesTypeLengthAndBytes) {
    CAttribute a(CKA_LABEL, "AB", 2);
    char ab[] = "AB", ac[] = "AC";
    CK_ATTRIBUTE same{CKA_LABEL, ab, 2}, other{CKA_LABEL, ac, 2}, shorter{CKA_LABEL, ab, 1}, type{CKA_ID, ab, 2};
    EXPECT_TRUE(a.Equals(&same));
    EXPECT_FALSE(a.Equals(&other));
    EXPECT_FALSE(a.Equals(&shorter));
    EXPECT_FALSE(a.Equals(&type));
    EXPECT_FALSE(a.Equals(nullptr));
    CAttribute empty(CKA_ID, nullptr, 0);
    CK_ATTRIBUTE emptyEntry{CKA_ID, nullptr, 0};
    EXPECT_TRUE(empty.Equals(&emptyEntry));
}

TEST(Attribute, FindAttrInTemplate) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_LABEL, nullptr, 1}};
    // The first match wins, so t[1] is found rather than t[2].
    EXPECT_EQ(&t[1], CAttribute::FindAttrInTemplate(t, 3, CKA_LABEL));
    EXPECT_EQ(nullptr, CAttribute::FindAttrInTemplate(t, 3, CKA_ID));
    // A zero count or a null template finds nothing, even for a type that is present.
    EXPECT_EQ(nullptr, CAttribute::FindAttrInTemplate(t, 0, CKA_CLASS));
    EXPECT_EQ(nullptr, CAttribute::FindAttrInTemplate(static_cast<CK_ATTRIBUTE*>(nullptr), 3, CKA_CLASS));
}

// A repeated type overwrites the value but keeps the position it first took, and new types go at
// the end.
TEST(AttributeList, InsertReplacesInPlaceAndAppendsNewTypes) {
    CAttributeList list;
    list.InsertBYTE(CKA_LABEL, "first", 5);
    list.InsertBOOL(CKA_TOKEN, 1);
    list.InsertBYTE(CKA_LABEL, "second", 6);
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_TOKEN}), list.Types());
    EXPECT_EQ((Bytes{'s', 'e', 'c', 'o', 'n', 'd'}), ValueOf(list, CKA_LABEL));

    // From a template entry and from another list, in their order.
    char v[] = "id";
    // The TOKEN entry has a null pointer and zero length, so it replaces TOKEN's value with an
    // empty one instead of skipping it.
    CK_ATTRIBUTE entries[] = {{CKA_ID, v, 2}, {CKA_TOKEN, nullptr, 0}};
    list.Insert(entries, 2);
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_TOKEN, CKA_ID}), list.Types());
    EXPECT_EQ(0u, list.FindAttribute(CKA_TOKEN)->GetAttrLen());
    CAttributeList other;
    other.InsertULONG(CKA_CLASS, 3);
    other.InsertBYTE(CKA_LABEL, "third", 5);
    // Merging a list follows the same rule: LABEL is replaced where it stands and CLASS is
    // appended.
    list.Insert(other);
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_TOKEN, CKA_ID, CKA_CLASS}), list.Types());
    EXPECT_EQ((Bytes{'t', 'h', 'i', 'r', 'd'}), ValueOf(list, CKA_LABEL));
}

// An attribute that is present but empty answers every typed getter like an absent one.
TEST(AttributeList, PresentEmptyAttributeReadsAsAbsentValue) {
    CAttributeList list;
    list.InsertBYTE(CKA_ID, static_cast<const void*>(nullptr), 0);
    ASSERT_NE(nullptr, list.FindAttribute(CKA_ID));
    EXPECT_EQ(0, list.GetBoolAttr(CKA_ID));
    EXPECT_EQ(0xFFFFFFFFu, list.GetUlongAttr(CKA_ID));
    EXPECT_EQ(nullptr, list.GetPtrAttr(CKA_ID));
    // A null pointer with a stale length of 99 is a size query, and the empty attribute reports 0.
    CK_ATTRIBUTE q{CKA_ID, nullptr, 99};
    EXPECT_EQ(CKR_OK, list.GetAttribute(&q, 1));
    EXPECT_EQ(0u, q.ulValueLen);
    // Absent: the same answers.
    EXPECT_EQ(0, list.GetBoolAttr(CKA_SIGN));
    EXPECT_EQ(0xFFFFFFFFu, list.GetUlongAttr(CKA_SIGN));
}

// GetAttribute keeps going after a failed entry and returns the last failure, not the result of
// the last entry. In the second case CLASS succeeds last, yet the missing ID's error is still
// returned.
TEST(AttributeList, GetAttributeProcessesEveryEntryAndReportsTheLastFailure) {
    CAttributeList list;
    list.InsertULONG(CKA_CLASS, 2);
    list.InsertBYTE(CKA_LABEL, "label", 5);
    CK_ULONG cls = 0;
    char small[2];
    struct Case {
        CK_ATTRIBUTE_TYPE second, third;
        CK_RV want;
    } cases[] = {
        {CKA_ID, CKA_LABEL, CKR_BUFFER_TOO_SMALL},  // missing, then too small
        {CKA_ID, CKA_CLASS, CKR_ATTRIBUTE_TYPE_INVALID},
        {CKA_LABEL, CKA_ID, CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (const Case& c : cases) {
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 4}, {c.second, small, 2}, {c.third, small, 2}};
        // The third entry gets CLASS's own four-byte buffer, so that it succeeds rather than
        // failing for lack of room.
        if (c.third == CKA_CLASS) t[2] = {CKA_CLASS, &cls, 4};
        EXPECT_EQ(c.want, list.GetAttribute(t, 3));
        // The first entry succeeds in every case, writing 2 into cls with a length of 4.
        EXPECT_EQ(2u, cls);
        EXPECT_EQ(4u, t[0].ulValueLen);
    }
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 4}, {CKA_ID, small, 2}, {CKA_LABEL, small, 2}};
    list.GetAttribute(t, 3);
    // A missing type's length is set to all-ones, and an entry that is too small learns the needed
    // 5.
    EXPECT_EQ(0xFFFFFFFFu, t[1].ulValueLen);
    EXPECT_EQ(5u, t[2].ulValueLen);

    // Size queries report every present length.
    CK_ATTRIBUTE sizes[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}};
    EXPECT_EQ(CKR_OK, list.GetAttribute(sizes, 2));
    EXPECT_EQ(4u, sizes[0].ulValueLen);
    EXPECT_EQ(5u, sizes[1].ulValueLen);
    // A null template is rejected only when the count is nonzero. A zero count is accepted.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, list.GetAttribute(nullptr, 1));
    EXPECT_EQ(CKR_OK, list.GetAttribute(sizes, 0));
}

TEST(AttributeList, RemoveAndReset) {
    CAttributeList list;
    list.SetUnCopyToContentType(CKA_MODULUS);
    list.InsertBOOL(CKA_TOKEN, 1);
    list.InsertBOOL(CKA_PRIVATE, 1);
    list.Remove(CKA_ID);
    EXPECT_EQ(2u, list.Types().size());
    // Removing by pointer matches the stored object itself. The stranger below has the same type,
    // yet it removes nothing.
    list.Remove(list.FindAttribute(CKA_TOKEN));
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_PRIVATE}), list.Types());
    CAttribute stranger(CKA_PRIVATE, "x", 1);
    list.Remove(&stranger);  // not in the list: nothing happens
    EXPECT_EQ(1u, list.Types().size());
    // reset clears the attributes but keeps the set of types marked as not copied to content.
    list.reset();
    EXPECT_TRUE(list.Types().empty());
    EXPECT_TRUE(list.IsUnCopyToContentType(CKA_MODULUS));
    list.RemoveUnCopyToContentType(CKA_MODULUS);
    EXPECT_FALSE(list.IsUnCopyToContentType(CKA_MODULUS));
}

// Four threads each make 2000 inserts over types 0 to 49, mixed with reads. Each type must end up
// once, whichever thread wrote its value last; the values themselves are not checked.
TEST(AttributeList, ConcurrentInsertsKeepOneAttributePerType) {
    CAttributeList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread writes its own index, so the surviving value per type is not
                // predictable.
                list.InsertULONG(static_cast<CK_ATTRIBUTE_TYPE>(i % 50), static_cast<CK_ULONG>(t));
                list.GetUlongAttr(static_cast<CK_ATTRIBUTE_TYPE>((i + 7) % 50));
            }
        });
    // All threads must finish before the list is counted.
    for (auto& th : threads) th.join();
    EXPECT_EQ(50u, list.Types().size());
}

// The templates, with the types in the order a stored record holds them and their values.
struct Expected {
    // Listed in the order the template inserts them, since ExpectTemplate compares the order
    // exactly.
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
};
// kU32_0 has four zero bytes, matching the stored width of a number.
const Bytes kU32_0{0, 0, 0, 0}, kTrue{1}, kFalse{0}, kEmpty{};
// Only the low two bytes come from v. This covers the numbers used here, such as 0x13 and 0x100,
// which fit in 16 bits.
Bytes U32(CK_ULONG v) { return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), 0, 0}; }

// The template is applied to an empty list. The type order is asserted first, so a wrong order
// stops the test before any values are compared. Failing values print their type in hex.
void ExpectTemplate(void (*apply)(CAttributeList*), const std::vector<Expected>& want) {
    CAttributeList list;
    apply(&list);
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const Expected& e : want) types.push_back(e.type);
    ASSERT_EQ(types, list.Types());
    for (const Expected& e : want) EXPECT_EQ(e.value, ValueOf(list, e.type)) << std::hex << e.type;
}

TEST(AttributeTemplates, ContainerAndCertificate) {
    ExpectTemplate(SetAttributeContainer, {{CKA_CLASS, kU32_0},
                                           {CKA_TOKEN, kTrue},
                                           {CKA_PRIVATE, kFalse},
                                           {CKA_MODIFIABLE, kTrue},
                                           {CKA_LABEL, Bytes{'C', 'O', 'N', 'T', 'A', 'I', 'N', 'E', 'R'}}});
    ExpectTemplate(SetAttributeCert, {{CKA_CLASS, U32(1)},
                                      {CKA_TOKEN, kTrue},
                                      {CKA_PRIVATE, kFalse},
                                      {CKA_MODIFIABLE, kTrue},
                                      {CKA_CERTIFICATE_TYPE, kU32_0},
                                      {CKA_START_DATE, kEmpty},
                                      {CKA_END_DATE, kEmpty},
                                      {CKA_SUBJECT, kEmpty},
                                      {CKA_ISSUER, kEmpty},
                                      {CKA_SERIAL_NUMBER, kEmpty},
                                      {CKA_VALUE, kEmpty}});
    // The data template differs from the container in having TOKEN false, and it ends with
    // application, object id and value.
    ExpectTemplate(SetAttributeData, {{CKA_CLASS, kU32_0},
                                      {CKA_TOKEN, kFalse},
                                      {CKA_PRIVATE, kFalse},
                                      {CKA_MODIFIABLE, kTrue},
                                      {CKA_APPLICATION, kEmpty},
                                      {CKA_OBJECT_ID, kEmpty},
                                      {CKA_VALUE, kEmpty}});
}

// The key templates share the head App + Key: class, token, private, modifiable, key type,
// derive, local.
std::vector<Expected> KeyHead(CK_ULONG cls, CK_ULONG keyType, bool token, bool priv, bool local) {
    // Seven entries in a fixed order. Modifiable is always true and derive is always false, while
    // the other five follow the arguments.
    return {{CKA_CLASS, U32(cls)},
            {CKA_TOKEN, token ? kTrue : kFalse},
            {CKA_PRIVATE, priv ? kTrue : kFalse},
            {CKA_MODIFIABLE, kTrue},
            {CKA_KEY_TYPE, U32(keyType)},
            {CKA_DERIVE, kFalse},
            {CKA_LOCAL, local ? kTrue : kFalse}};
}

// head is taken by value so it can be extended and returned without touching the caller's vector.
// Nesting Then appends several tails.
std::vector<Expected> Then(std::vector<Expected> head, const std::vector<Expected>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The private-key tail is the same for every key, apart from EXTRACTABLE.
std::vector<Expected> PrvTail(bool extractable) {
    return {{CKA_SENSITIVE, kTrue},
            {CKA_SECONDARY_AUTH, kFalse},
            {CKA_AUTH_PIN_FLAGS, kU32_0},
            {CKA_SIGN, kTrue},
            {CKA_SIGN_RECOVER, kTrue},
            {CKA_UNWRAP, kTrue},
            {CKA_EXTRACTABLE, extractable ? kTrue : kFalse},
            {CKA_ALWAYS_SENSITIVE, kFalse},
            {CKA_NEVER_EXTRACTABLE, kFalse},
            {CKA_START_DATE, kEmpty},
            {CKA_END_DATE, kEmpty}};
}

// EXTRACTABLE is passed as raw bytes because the RSA public key leaves it empty while the ECC
// public keys hold false.
std::vector<Expected> PubTail(const Bytes& extractable) {
    return {{CKA_SUBJECT, kEmpty},          {CKA_START_DATE, kEmpty}, {CKA_END_DATE, kEmpty},
            {CKA_EXTRACTABLE, extractable}, {CKA_VERIFY, kTrue},      {CKA_WRAP, kTrue},
            {CKA_VERIFY_RECOVER, kTrue},    {CKA_SENSITIVE, kTrue}};
}

TEST(AttributeTemplates, KeysOfEveryKind) {
    // An RSA private key is a token object and a private one: its record is private.
    ExpectTemplate(SetAttributePrvRSA,
                   Then(Then(KeyHead(3, 0, true, true, true), PrvTail(true)), {{CKA_MODULUS, kEmpty},
                                                                               {CKA_PUBLIC_EXPONENT, kEmpty},
                                                                               {CKA_PRIVATE_EXPONENT, kEmpty},
                                                                               {CKA_PRIME_1, kEmpty},
                                                                               {CKA_PRIME_2, kEmpty},
                                                                               {CKA_EXPONENT_1, kEmpty},
                                                                               {CKA_EXPONENT_2, kEmpty},
                                                                               {CKA_COEFFICIENT, kEmpty}}));
    // The RSA public key is a token object that is neither private nor local, and it adds no key
    // fields after the tail.
    ExpectTemplate(SetAttributePubRSA, Then(KeyHead(2, 0, true, false, false), PubTail(kEmpty)));
    // Mass0 ECC keys carry the index's class numbers and key type 0x100; the others PKCS#11's.
    ExpectTemplate(SetAttributePrvECCMass0, Then(KeyHead(0x13, 0x100, false, true, true), PrvTail(false)));
    ExpectTemplate(SetAttributePrvECCMass1, Then(KeyHead(3, 3, false, true, true), PrvTail(false)));
    ExpectTemplate(SetAttributePubECCMass0, Then(KeyHead(0x12, 0x100, false, false, true), PubTail(kFalse)));
    ExpectTemplate(SetAttributePubECCMass1, Then(KeyHead(2, 3, false, false, true), PubTail(kFalse)));
}

}  // namespace
