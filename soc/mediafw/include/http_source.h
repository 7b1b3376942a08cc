// The data source of HTTP and HTTPS URLs: a download thread fetches the stream into a 256 KiB
// ring with HTTP/1.1 GET requests, and readers are served from the ring. A read outside the
// cached window makes the thread fetch again from the wanted offset with a Range request.
#pragma once

#include <stdint.h>

#include <atomic>

#include "data_source.h"

namespace vorna::media {

class HttpSource;

class DownloadThread : public Thread {
   public:
    explicit DownloadThread(HttpSource* owner) : owner_(owner) {}

   protected:
    bool ThreadLoop() override;

   private:
    HttpSource* owner_;
};

class HttpSource : public DataSource {
   public:
    static constexpr uint32_t kCacheSize = 0x40000;
    // history kept behind the reader: a third of the ring
    static constexpr uint32_t kMaxHistory = 0x15555;
    static constexpr int kReadRetries = 6000;
    static constexpr uint32_t kRecvBufSize = 1024;
    // the response header may grow to this many bytes
    static constexpr uint32_t kMaxHeader = 16384;

    explicit HttpSource(const char* url);
    ~HttpSource() override;

    int32_t Check() const override;
    int32_t ReadAt(long offset, void* data, size_t size) override;
    int32_t GetLength(long* size) override;
    uint32_t GetSourceFlags() override { return kSourceFlagNetwork; }
    RString ToString() override { return RString(name_); }
    long GetCachedDataSize(long* final_status) override;
    void Disconnect() override;

    // The download loop, run by the download thread until the source is disconnected (then it
    // returns false).
    bool ThreadLoop();

    // The parts of a URL (scheme "http" or "https", host, optional port, path with query):
    // 0, −12, or INT32_MIN when it does not parse.
    int32_t Http_GetTheHostPort(const char* url);

    // For tests: the state of the download and the URL's parts.
    uint8_t dl_state() const { return dl_state_.load(); }
    const char* host() const { return host_; }
    const char* path() const { return path_; }
    int32_t port() const { return port_; }
    bool is_https() const { return is_https_; }
    bool last_chunk() const { return last_chunk_.load(); }
    int32_t content_len() const { return content_len_.load(); }
    // what the last connection attempt gave: 0, −3, INT32_MIN, or INT32_MIN + 1 for a failed
    // TLS handshake
    int32_t last_connect() const { return last_connect_.load(); }

   private:
    int32_t HttpSource_HttpOpen(const char* url);
    int32_t Http_GetTheSocketId();
    int32_t Http_PostReGetCmd();
    int32_t Http_ReadHeaderData();
    int32_t Http_ParseHeaderDataUnchunked(const char* header);
    int32_t Http_ReadChunkData(uint32_t want, uint32_t* got);
    int32_t Http_ReadDataChunked();
    int32_t Http_ReadSockInternal(long offset, void* data, size_t size);
    void Http_ResetHttpSourceParams(long offset);
    void Http_CloseSockHandle();
    void Http_InitHttpSourceParams();
    void Http_DestoryHttpSourceParams();
    int Http_Read(void* buf, size_t len);
    int Http_Write(const void* buf, size_t len);

    // ring helpers
    uint32_t RingIndexOf(int32_t offset) const;
    uint32_t FreeSpace() const;
    void TrimHistory();
    // stores (or, after a 200 to a ranged request, first skips) received bytes
    void StoreBytes(const uint8_t* bytes, uint32_t n);
    bool WaitStep(uint32_t ms);

    char name_[64];
    std::atomic<int32_t> dl_pos_{0};
    std::atomic<int32_t> cache_start_{0};
    std::atomic<int32_t> range_start_{0};
    std::atomic<int32_t> content_len_{-1};
    char* host_ = nullptr;
    char* path_ = nullptr;
    int32_t port_ = 80;
    int sock_ = -1;
    void* tls_ = nullptr;
    sptr<DownloadThread> thread_;
    std::atomic<bool> thread_alive_{true};
    std::atomic<bool> reading_enabled_{true};
    uint16_t loop_count_ = 0;
    bool is_https_ = false;
    std::atomic<bool> chuncked_{false};
    std::atomic<bool> last_chunk_{false};
    std::atomic<uint8_t> dl_state_{0};
    std::atomic<uint8_t> seek_pending_{0};
    std::atomic<uint32_t> reset_request_{0};
    uint8_t* cache_ = nullptr;
    std::atomic<uint32_t> read_idx_{0};
    std::atomic<uint32_t> write_idx_{0};
    std::atomic<uint32_t> base_idx_{0};
    Mutex lock_;
    int32_t read_retries_ = 0;
    uint8_t recv_buf_[kRecvBufSize];
    // bytes of the body still to drop before storing: a 200 answer to a ranged request starts
    // at offset 0 of the stream
    uint32_t skip_ = 0;
    std::atomic<int32_t> last_connect_{0};
    // what parsing the URL gave at construction
    int32_t parse_result_ = kStatusUnknownError;
};

}  // namespace vorna::media
