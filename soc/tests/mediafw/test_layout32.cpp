// The chip's layouts, which hold where pointers and long are 32 bits wide (soc-host32).

#include <cstddef>

#include "local_sources.h"
#include "media_test.h"

namespace {

using vorna::media::BufferSourceDescriptor;

TEST(Layout32, BufferSourceDescriptorIsTwoWords)
{
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(BufferSourceDescriptor), 8u);
    EXPECT_EQ(offsetof(BufferSourceDescriptor, size), 0u);
    EXPECT_EQ(offsetof(BufferSourceDescriptor, data), 4u);
}

}  // namespace
