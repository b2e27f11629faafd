// The property table with allocations failing: a table that cannot be built answers null
// without throwing out of the component's constructor, and a later call builds it whole.
#include <gtest/gtest.h>

#include <cwchar>

#include "support/allocfailure.h"
#include "vxr/component.h"

using namespace vxr;

namespace {

class TableOwner;
typedef VXRPropertyTable_T<TableOwner, 2> OwnerTable;

void BuildOwnerTable(VXRPropertyInfoImpl* pEntries) {
    const VXRVariant zero(static_cast<int64_t>(0)), max(static_cast<int64_t>(64));
    const VXRVariant no(false);
    new (&pEntries[0]) VXRPropertyInfoImpl(L"Depth", L"queue depth", VXR_VARIANT_INT64, 0, zero, zero, max,
                                           VXR_PROPERTY_ACCESS_READ_WRITE, nullptr);
    new (&pEntries[1]) VXRPropertyInfoImpl(L"Repeat", L"repeat the last picture", VXR_VARIANT_BOOL, 0, no, no, no,
                                           VXR_PROPERTY_ACCESS_READ_WRITE, nullptr);
}

TEST(PropertyTableOutOfMemory, AFailedBuildAnswersNullAndALaterCallBuildsTheWholeTable) {
    int failed = 0;
    VXRPropertyInfoImpl* pTable = nullptr;
    // Each allocation of the build in turn, until one build gets through.
    for (int skip = 0; pTable == nullptr && skip < 16; ++skip) {
        vxr::test::ScopedAllocationFailure failure(1, skip);
        pTable = OwnerTable::Get(&BuildOwnerTable);
        failed += pTable == nullptr ? 1 : 0;
    }
    EXPECT_GT(failed, 0);
    if (pTable == nullptr) pTable = OwnerTable::Get(&BuildOwnerTable);
    ASSERT_NE(nullptr, pTable);
    ASSERT_NE(nullptr, pTable[0].name);
    EXPECT_EQ(0, std::wcscmp(L"Depth", pTable[0].name));
    EXPECT_EQ(64, pTable[0].maxValue.int64Value);
    ASSERT_NE(nullptr, pTable[1].name);
    EXPECT_EQ(0, std::wcscmp(L"Repeat", pTable[1].name));
    EXPECT_EQ(pTable, OwnerTable::Get(&BuildOwnerTable));
}

}  // namespace
