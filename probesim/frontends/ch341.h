// probesim: the CH341 bridge's parallel-mode byte stream, as the probe side decodes it.
//   0xA7 + 30 zeros + code      command packet (32 bytes)
//   0xA6 + up to 31 bytes       data packet carrying the command's operands
//   0xAC n                      read request: the host takes the next n reply bytes
// Packets sit on 32-byte boundaries inside one device write; zeros pad a short packet when
// another follows. The stream rules used where write boundaries are not visible are in
// probesim/README.md.
#ifndef PROBESIM_CH341_H
#define PROBESIM_CH341_H

#include <cstdint>
#include <deque>
#include <vector>

#include "probe.h"

namespace probesim {

class Ch341Decoder {
   public:
    explicit Ch341Decoder(Engine& engine) : engine_(engine) {}

    // Bytes from the host. Returns false when the connection must close (a knob).
    bool feed(const uint8_t* bytes, size_t n);
    // The host's device write ended here (front ends that see write boundaries call it).
    void end_of_write();
    // Bytes released to the host by its read requests.
    std::vector<uint8_t> take_output();
    // Reply bytes waiting for a read request.
    size_t pending() const { return pending_.size(); }

   private:
    enum class State { Idle, Data, Cmd8Tail };

    bool parse();  // false: close
    bool start_data(size_t at);
    bool finish_command();  // false: close

    Engine& engine_;
    std::vector<uint8_t> in_;
    size_t pos_ = 0;
    State state_ = State::Idle;
    Command cmd_;
    std::vector<uint8_t> payload_;
    size_t need_ = 0;           // payload bytes of the command
    bool write_ended_ = false;  // the bytes so far ended a device write
    std::deque<uint8_t> pending_;
    std::vector<uint8_t> out_;
};

}  // namespace probesim

#endif
