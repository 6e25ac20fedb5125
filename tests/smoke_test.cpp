/*
 * Starts one blk_file_access instance, feeds it the path /, runs its outputs once and checks two
 * of its ports.
 */
#include "host_fixture.hpp"

using namespace halblocks_test;

TEST(Smoke, FileAccessListsRoot) {
    auto fs = makeInstance("blk_file_access");
    ASSERT_TRUE(fs->prepareAndStart({{{true, 0}, 1}, {{false, 0}, 239}}));
    setInput<uint8_t>(*fs, 0, '/');
    setInput<uint16_t>(*fs, 1, 1);
    fs->outputs();
    EXPECT_EQ(output<int32_t>(*fs, 2), 0);
    EXPECT_EQ(output<uint16_t>(*fs, 1), 4);
    EXPECT_TRUE(fs->terminate());
}
