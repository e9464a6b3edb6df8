/*
 * Builds a three-site path with makeMap and checks its links and numbering.
 */
#include <gtest/gtest.h>

#include "testmap.h"

TEST(TestMap, LinksAreRecordedOnBothSites) {
    makeMap(3, {{0, 1}, {1, 2}});
    ASSERT_EQ(SiteMap.size(), 3u);
    EXPECT_EQ(SiteMap[1].neighbours, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(SiteMap[2].id, 3);
}
