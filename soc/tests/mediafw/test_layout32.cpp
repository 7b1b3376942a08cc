// The chip's layouts, which hold where pointers and long are 32 bits wide (soc-host32).

#include <cstddef>

#include "audio_hw_manager.h"
#include "local_sources.h"
#include "media_test.h"
#include "record_client.h"
#include "vorna_audio_driver.h"

namespace {

using vorna::media::BufferSourceDescriptor;

TEST(Layout32, BufferSourceDescriptorIsTwoWords)
{
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(BufferSourceDescriptor), 8u);
    EXPECT_EQ(offsetof(BufferSourceDescriptor, size), 0u);
    EXPECT_EQ(offsetof(BufferSourceDescriptor, data), 4u);
}

TEST(Layout32, AudioRecords)
{
    // the adapter descriptor is three words, the record configuration four
    EXPECT_EQ(sizeof(AudioHwAdapterDescriptor), 12u);
    EXPECT_EQ(offsetof(AudioHwAdapterDescriptor, port_num), 4u);
    EXPECT_EQ(offsetof(AudioHwAdapterDescriptor, ports), 8u);
    EXPECT_EQ(sizeof(vorna::audio::VNAudioRecordConfig), 16u);
    EXPECT_EQ(offsetof(vorna::audio::VNAudioRecordConfig, device), 12u);
    EXPECT_EQ(sizeof(vorna::audio::VNAudioTimestamp), 24u);
    EXPECT_EQ(sizeof(stream_config), 24u);
    EXPECT_EQ(sizeof(AudioHwDeviceDescriptor), 12u);
    EXPECT_EQ(sizeof(AudioHwPort), 12u);
    // the DMA set-up starts with the engine's index and the channel number
    EXPECT_EQ(offsetof(GDMA_InitTypeDef, GDMA_Index), 0u);
    EXPECT_EQ(offsetof(GDMA_InitTypeDef, GDMA_ChNum), 1u);
}

}  // namespace
