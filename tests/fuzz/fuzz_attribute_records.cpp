// The record forms of attribute lists as read from a key: content pasted into a list of either
// encoding. Nothing may be read past the content; what was pasted must write out and read back
// to the same list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenh_lib/mass0/AttributeContentMass0.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"

namespace {

template <class Codec>
void Check(const std::vector<unsigned char>& content) {
    CAttributeList list;
    list.SetContentCodec(new Codec());
    list.PasteObjectFromContent(content);
    std::vector<unsigned char> written;
    if (list.CopyObjectToContent(nullptr, written) != CKR_OK) return;  // a value its length field cannot state
    CAttributeList back;
    back.SetContentCodec(new Codec());
    if (back.PasteObjectFromContent(written) != CKR_OK) __builtin_trap();
    if (back.Types() != list.Types()) __builtin_trap();
    for (CK_ATTRIBUTE_TYPE t : list.Types()) {
        std::vector<unsigned char> a, b;
        list.GetValue(t, a);
        back.GetValue(t, b);
        if (a != b) __builtin_trap();
    }
    if (list.GetObjectLength() != written.size() + 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> content(data, data + size);
    Check<CAttributeContentMass0>(content);
    Check<CAttributeContentMass1>(content);
    return 0;
}
