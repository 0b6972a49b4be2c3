#include <gtest/gtest.h>

#include "linux/BaseObject.h"
#include "linux/SharedLocks.h"

// The library builds four handle objects while it loads; the first object a caller creates
// gets the next handle.
TEST(FirstHandle, FirstObjectOfTheProcessGets0x01000004) {
    CCriticalSectionObject* first = new CCriticalSectionObject();
    CCriticalSectionObject* second = new CCriticalSectionObject();
    EXPECT_EQ(first->GetSafeHandle(), 0x01000004u);
    EXPECT_EQ(second->GetSafeHandle(), 0x01000005u);
    EXPECT_EQ(g_vortan_global_cryptoapi_mutex.GetSafeHandle(), 0x01000003u);
    first->AddRef();
    second->AddRef();
    first->Release();
    second->Release();
}
