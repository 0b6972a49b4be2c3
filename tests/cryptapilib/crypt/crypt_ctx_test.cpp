/*
 * Tests the context object's handle lookup, its search by open parameters and its cached PIN.
 * Resolve takes a raw handle and yields a counted reference only for a live CCryptCtx. FindByName
 * returns a reference that keeps the context alive, and only for contexts whose open has
 * completed.
 */
#include <gtest/gtest.h>

#include "cryptapilib/crypt/CryptCtx.h"
#include "include/cryptapi.h"

namespace {

// The raw handle a caller would pass to Resolve, taken from the object's safe handle.
void* HandleOf(const CBaseObject& obj) { return reinterpret_cast<void*>(obj.GetSafeHandle()); }

TEST(CryptCtx, ResolvesOnlyContextHandles) {
    auto* ctx = new CCryptCtx;
    ctx->AddRef();
    CCriticalSectionObject other;
    other.AddRef();
    CObjectRef<CCryptCtx> ref;
    // A live object of another class is refused, so Resolve checks the object's type, not only
    // that the handle is live.
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CCryptCtx::Resolve(HandleOf(other), ref));
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CCryptCtx::Resolve(nullptr, ref));
    ASSERT_EQ(CRYPT_OK, CCryptCtx::Resolve(HandleOf(*ctx), ref));
    EXPECT_EQ(ctx, ref.get());
    ref.reset();
    void* handle = HandleOf(*ctx);
    // After the last Release the same handle value no longer resolves, so a stale handle gives an
    // error instead of the freed object.
    ctx->Release();  // the last reference: the context is gone
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CCryptCtx::Resolve(handle, ref));
}

TEST(CryptCtx, OpensShareAContextOnlyWhenAllFourValuesMatch) {
    auto* ctx = new CCryptCtx;
    ctx->AddRef();
    // Not matched until its open has completed.
    EXPECT_FALSE(CCryptCtx::FindByName("SLOT2", "", 2050, 0));
    // The last argument, 3, is what ContainerHandle later returns.
    ctx->SetOpened("SLOT2", nullptr, 2050, 0, 1, 2, 3);
    struct Case {
        const char* path;
        const char* provider;
        uint32_t type, flags;
        bool found;
    };
    // A null and an empty provider match alike, the path compares case-sensitively, and a type or
    // flags that differs by one is enough to miss.
    const Case cases[] = {
        {"SLOT2", nullptr, 2050, 0, true}, {"SLOT2", "", 2050, 0, true},  {"slot2", "", 2050, 0, false},
        {"SLOT2", "P", 2050, 0, false},    {"SLOT2", "", 2051, 0, false}, {"SLOT2", "", 2050, 1, false},
    };
    for (const Case& c : cases) {
        CObjectRef<CCryptCtx> found = CCryptCtx::FindByName(c.path, c.provider, c.type, c.flags);
        EXPECT_EQ(c.found, bool(found)) << c.path << " " << c.type << " " << c.flags;
    }
    {
        // A find holds its own reference: the opener's release does not destroy the context.
        CObjectRef<CCryptCtx> found = CCryptCtx::FindByName("SLOT2", "", 2050, 0);
        ASSERT_TRUE(found);
        // Release returns 1, the reference the find still holds.
        EXPECT_EQ(1, ctx->Release());
        EXPECT_EQ(3u, found->ContainerHandle());
    }
    // Leaving the scope dropped the find's reference, the last one, so the context is gone and no
    // longer found.
    EXPECT_FALSE(CCryptCtx::FindByName("SLOT2", "", 2050, 0));
}

TEST(CryptCtx, CachedPinComparesWholeTextAndClears) {
    CCryptCtx ctx;
    EXPECT_FALSE(ctx.CachedPinEquals("12345678"));
    ctx.CachePin("12345678");
    EXPECT_TRUE(ctx.CachedPinEquals("12345678"));
    EXPECT_FALSE(ctx.CachedPinEquals("1234567"));
    EXPECT_FALSE(ctx.CachedPinEquals("123456789"));
    // A wrong character at the start, in the middle or at the end is each rejected, so every
    // character is compared.
    for (const char* changed : {"X2345678", "123X5678", "1234567X"})  // first, a middle, the last
        EXPECT_FALSE(ctx.CachedPinEquals(changed)) << changed;
    EXPECT_FALSE(ctx.CachedPinEquals(nullptr));
    ctx.ClearCachedPin();
    EXPECT_FALSE(ctx.HasCachedPin());
    EXPECT_FALSE(ctx.CachedPinEquals("12345678"));
}

}  // namespace
