// The two record encodings, the content filter, the record form of a list and the attribute-name
// table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_hex.h"
#include "tokenh_lib/mass0/AttributeContentMass0.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeNames.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/AttributeTypes.h"

namespace {

using Bytes = std::vector<unsigned char>;
Bytes H(const std::string& s) { return testhex::FromHex(s); }

std::unique_ptr<CAttributeList> ListWith(CAtttibuteContentBase* codec) {
    auto list = std::make_unique<CAttributeList>();
    list->SetContentCodec(codec);
    return list;
}

TEST(AttributeContent, RecordsOfBothEncodings) {
    struct Case {
        CAttribute attr;
        const char* mass0;
        const char* mass1;
    } cases[] = {
        {CAttribute(CKA_LABEL, "AB", 2), "03000000 0200 4142", "03000000 02000000 4142"},
        {CAttribute(CKA_TOKEN, "\x01", 1), "01000000 0100 01", "01000000 01000000 01"},
        {CAttribute(CKA_ECC_BITS, "\x00\x01\x00\x00", 4), "00400080 0400 00010000", "00400080 04000000 00010000"},
        {CAttribute(CKA_ID, nullptr, 0), "02010000 0000", "02010000 00000000"},
    };
    CAttributeContentMass0 m0;
    CAttributeContentMass1 m1;
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_EQ(CKR_OK, m0.GetContent(c.attr, out));
        EXPECT_EQ(H(c.mass0), out);
        EXPECT_EQ(out.size(), m0.GetContentLen(c.attr));
        ASSERT_EQ(CKR_OK, m1.GetContent(c.attr, out));
        EXPECT_EQ(H(c.mass1), out);
        // Read back: a present attribute of the same type and value.
        CAttribute back;
        ASSERT_EQ(CKR_OK, m1.SetContent(back, H(c.mass1)));
        EXPECT_EQ(c.attr.GetAttrType(), back.GetAttrType());
        EXPECT_EQ(c.attr.Value(), back.Value());
        ASSERT_EQ(CKR_OK, m0.SetContent(back, H(c.mass0)));
        EXPECT_EQ(c.attr.Value(), back.Value());
    }
}

TEST(AttributeContent, WritingFollowsTheSizeProtocol) {
    CAttributeContentMass0 m0;
    CAttribute label(CKA_LABEL, "AB", 2);
    CK_ULONG len = 0;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, m0.GetContent(label, nullptr, nullptr));
    EXPECT_EQ(CKR_OK, m0.GetContent(label, nullptr, &len));
    EXPECT_EQ(8u, len);
    unsigned char out[8];
    len = 7;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, m0.GetContent(label, out, &len));
    EXPECT_EQ(8u, len);
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, m0.GetContent(CAttribute(), nullptr, &len));
    // A Mass0 length field has 16 bits.
    Bytes big(0x10000, 0xAB);
    CAttribute large(CKA_VALUE, big.data(), static_cast<long>(big.size()));
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, m0.GetContent(large, nullptr, &len));
    EXPECT_EQ(CKR_OK, CAttributeContentMass1().GetContent(large, nullptr, &len));
    EXPECT_EQ(0x10008u, len);
}

TEST(AttributeContent, ListWritesInOrderThroughTheFilters) {
    auto list = ListWith(new CAttributeContentMass0());
    list->InsertBYTE(CKA_LABEL, "AB", 2);
    list->InsertBYTE(CKA_MODULUS, "\xC1\xC2", 2);
    list->InsertBOOL(CKA_TOKEN, 1);
    list->InsertBYTE(CKA_ID, "\x07", 1);
    list->SetUnCopyToContentType(CKA_ID);
    CAttributeCopyToContent filter{CKA_MODULUS};
    Bytes out = {0xEE};  // the output is appended to, not cleared
    ASSERT_EQ(CKR_OK, list->CopyObjectToContent(&filter, out));
    EXPECT_EQ(H("EE 03000000 0200 4142 01000000 0100 01"), out);
    out.clear();
    ASSERT_EQ(CKR_OK, list->CopyObjectToContent(nullptr, out));
    EXPECT_EQ(H("03000000 0200 4142 20010000 0200 C1C2 01000000 0100 01"), out);
    EXPECT_EQ(4u + 8 + 8 + 7 + 7, list->GetObjectLength());

    // An empty list writes nothing; a list without an encoding cannot write.
    out.clear();
    ASSERT_EQ(CKR_OK, ListWith(new CAttributeContentMass1())->CopyObjectToContent(nullptr, out));
    EXPECT_TRUE(out.empty());
    CAttributeList bare;
    bare.InsertBOOL(CKA_TOKEN, 1);
    EXPECT_NE(CKR_OK, bare.CopyObjectToContent(nullptr, out));
    EXPECT_EQ(4u + 9, bare.GetObjectLength());
}

TEST(AttributeContent, PasteKeepsTemplateValuesTheContentDoesNotMention) {
    // A Mass0 RSA public key written with its filter leaves its modulus to the key file; read back
    // into a fresh template, the key has no modulus until the key file is loaded.
    auto key = ListWith(new CAttributeContentMass0());
    SetAttributePubRSA(key.get());
    key->InsertBYTE(CKA_MODULUS, "\x80\x01", 2);
    key->InsertBYTE(CKA_LABEL, "k", 1);
    CAttributeCopyToContent filter{CKA_MODULUS};
    Bytes content;
    ASSERT_EQ(CKR_OK, key->CopyObjectToContent(&filter, content));

    auto fresh = ListWith(new CAttributeContentMass0());
    SetAttributePubRSA(fresh.get());
    const auto templateOrder = fresh->Types();
    ASSERT_EQ(CKR_OK, fresh->PasteObjectFromContent(content));
    EXPECT_FALSE(fresh->HasValue(CKA_MODULUS));
    Bytes label;
    fresh->GetValue(CKA_LABEL, label);
    EXPECT_EQ(Bytes{'k'}, label);
    auto order = fresh->Types();
    order.pop_back();  // the label was appended after the template's types
    EXPECT_EQ(templateOrder, order);

    // The same type twice: the later value, at the first one's position.
    auto dup = ListWith(new CAttributeContentMass1());
    ASSERT_EQ(CKR_OK, dup->PasteObjectFromContent(H("03000000 01000000 41 01000000 01000000 01 "
                                                    "03000000 01000000 42")));
    EXPECT_EQ((std::vector<CK_ATTRIBUTE_TYPE>{CKA_LABEL, CKA_TOKEN}), dup->Types());
    EXPECT_EQ('B', dup->FindAttribute(CKA_LABEL)->GetValueBYTE());
    // Empty content pastes nothing.
    ASSERT_EQ(CKR_OK, dup->PasteObjectFromContent(Bytes()));
    EXPECT_EQ(2u, dup->Types().size());
}

TEST(AttributeContent, TruncatedContentIsNotReadPastItsEnd) {
    struct Case {
        const char* content;
        size_t taken;  // complete records before the truncated tail
    } cases[] = {
        {"03000000 0200 41", 0},                   // value cut short
        {"03000000 02", 0},                        // header cut short
        {"01000000 0100 01 03000000 FFFF 41", 1},  // length beyond the end
    };
    for (const Case& c : cases) {
        auto list = ListWith(new CAttributeContentMass0());
        const Bytes content = H(c.content);
        EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, list->PasteObjectFromContent(content)) << c.content;
        EXPECT_EQ(c.taken, list->Types().size()) << c.content;
    }
    auto list = ListWith(new CAttributeContentMass1());
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, list->PasteObjectFromContent(H("03000000 FFFFFFFF 41")));
}

TEST(AttributeNames, TableHoldsEveryKnownTypeOnce) {
    EXPECT_EQ(129u, kAttributeNameCount);
    EXPECT_EQ(0u, s_PAT_ATTR[0].type);
    EXPECT_EQ(0x40000600u, s_PAT_ATTR[97].type);  // the last standard type
    EXPECT_EQ(0x80000000u, s_PAT_ATTR[98].type);
    EXPECT_EQ(0x80004000u, s_PAT_ATTR[128].type);
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        const char* name;
    } cases[] = {{CKA_CLASS, "CKA_CLASS"},
                 {CKA_ECDSA_PARAMS, "CKA_ECDSA_PARAMS"},  // two names share 0x180: the first is found
                 {CKA_ALLOWED_MECHANISMS, "CKA_ALLOWED_MECHANISMS"},
                 {CKA_CONTAINER_NAME, "CKA_CONTAINER_NAME"},
                 {CKO_SESSION_KEY, "CKO_SESSION_KEY"},
                 {CKA_ECC_BITS, "CKA_ECC_BITS"}};
    for (const Case& c : cases) {
        const char* name = GetAttributeName(c.type);
        ASSERT_NE(nullptr, name);
        const std::string n(name);
        EXPECT_EQ(c.name, n.substr(0, n.find_first_of(" \t")));
    }
    EXPECT_EQ(nullptr, GetAttributeName(CKA_CONTAINER_CA_CERT_INDEX));
    EXPECT_EQ(nullptr, GetAttributeName(0x12345));
}

}  // namespace
