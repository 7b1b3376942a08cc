// probesim: decoder of the CH341 parallel-mode byte stream.
#include "ch341.h"

#include <algorithm>
#include <string>

namespace probesim {

namespace {

constexpr uint8_t kCmdPacket = 0xA7;
constexpr uint8_t kDataPacket = 0xA6;
constexpr uint8_t kReadReq = 0xAC;
constexpr size_t kPacket = 32;
constexpr size_t kPayload = 31;
constexpr size_t kCmd8Tail = kPacket - 9;  // rest of a word write's data packet slot

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Operand bytes of each command (a block write adds its byte count).
size_t operand_len(uint8_t code)
{
    switch (code) {
        case kWordRead:
            return 4;
        case kWordWrite:
            return 8;
        case kRegRead:
            return 1;
        case kRegWrite:
            return 2;
        case kBlockWrite:
            return 6;
        case kBlockRead:
            return 6;
        case kRegBurstRead:
            return 6;
        default:
            return 0;
    }
}

}  // namespace

bool Ch341Decoder::feed(const uint8_t* bytes, size_t n)
{
    write_ended_ = false;
    in_.insert(in_.end(), bytes, bytes + n);
    bool ok = parse();
    in_.erase(in_.begin(), in_.begin() + (long)pos_);
    pos_ = 0;
    return ok;
}

void Ch341Decoder::end_of_write()
{
    write_ended_ = true;
    (void)parse();
    if (state_ == State::Data) {
        engine_.protocol_error("device write ended inside a command");
        state_ = State::Idle;
    }
    if (state_ == State::Cmd8Tail) state_ = State::Idle;
    // Whatever is left is a partial packet of a broken write.
    if (pos_ < in_.size()) engine_.protocol_error("device write ended inside a packet");
    in_.clear();
    pos_ = 0;
}

std::vector<uint8_t> Ch341Decoder::take_output()
{
    std::vector<uint8_t> out;
    out.swap(out_);
    return out;
}

bool Ch341Decoder::finish_command()
{
    const uint8_t* p = payload_.data();
    switch (cmd_.code) {
        case kWordRead:
            cmd_.addr = le32(p);
            break;
        case kWordWrite:
            cmd_.addr = le32(p);
            cmd_.value = le32(p + 4);
            break;
        case kRegRead:
            cmd_.addr = p[0];
            break;
        case kRegWrite:
            cmd_.addr = p[0];
            cmd_.value = p[1];
            break;
        case kBlockWrite:
            cmd_.addr = le32(p);
            cmd_.count = (uint32_t)p[4] | ((uint32_t)p[5] << 8);
            cmd_.data.assign(payload_.begin() + 6, payload_.end());
            break;
        case kBlockRead:
        case kRegBurstRead:
            cmd_.addr = le32(p);
            cmd_.count = (uint32_t)p[4] | ((uint32_t)p[5] << 8);
            break;
        default:
            break;
    }
    cmd_.raw = payload_;
    std::vector<uint8_t> reply;
    if (!engine_.execute(cmd_, reply)) return false;
    pending_.insert(pending_.end(), reply.begin(), reply.end());
    state_ = cmd_.code == kWordWrite ? State::Cmd8Tail : State::Idle;
    return true;
}

bool Ch341Decoder::parse()
{
    for (;;) {
        const size_t avail = in_.size() - pos_;
        switch (state_) {
            case State::Idle: {
                while (pos_ < in_.size() && in_[pos_] == 0) ++pos_;  // padding
                if (pos_ == in_.size()) return true;
                const size_t left = in_.size() - pos_;
                const uint8_t b = in_[pos_];
                if (b == kCmdPacket) {
                    if (left < kPacket) return true;
                    bool zeros =
                        std::all_of(in_.begin() + (long)pos_ + 1, in_.begin() + (long)pos_ + 31,
                                    [](uint8_t c) { return c == 0; });
                    if (!zeros) {
                        engine_.protocol_error("command packet without its 30 zeros");
                        ++pos_;
                        continue;
                    }
                    cmd_ = Command{};
                    cmd_.code = in_[pos_ + 31];
                    pos_ += kPacket;
                    need_ = operand_len(cmd_.code);
                    payload_.clear();
                    if (need_ == 0) {
                        engine_.protocol_error("unknown command code " + std::to_string(cmd_.code));
                        continue;
                    }
                    state_ = State::Data;
                } else if (b == kReadReq) {
                    if (left < 2) return true;
                    size_t n = std::min<size_t>(in_[pos_ + 1], pending_.size());
                    out_.insert(out_.end(), pending_.begin(), pending_.begin() + (long)n);
                    pending_.erase(pending_.begin(), pending_.begin() + (long)n);
                    pos_ += 2;
                } else {
                    engine_.protocol_error("unexpected byte " + std::to_string(b) +
                                           " between packets");
                    ++pos_;
                }
                continue;
            }
            case State::Data: {
                if (avail == 0) return true;
                if (in_[pos_] != kDataPacket) {
                    engine_.protocol_error("command without its data packet");
                    state_ = State::Idle;
                    continue;
                }
                if (cmd_.code == kBlockWrite && payload_.empty()) {
                    if (avail < 7) return true;
                    need_ = 6 + ((size_t)in_[pos_ + 5] | ((size_t)in_[pos_ + 6] << 8));
                }
                size_t k = std::min(kPayload, need_ - payload_.size());
                if (avail < 1 + k) return true;
                payload_.insert(payload_.end(), in_.begin() + (long)pos_ + 1,
                                in_.begin() + (long)(pos_ + 1 + k));
                pos_ += 1 + k;
                if (payload_.size() == need_ && !finish_command()) return false;
                continue;
            }
            case State::Cmd8Tail: {
                // A word write's data packet may fill its whole slot with the (address, value) pair
                // repeated (link data); otherwise zeros pad it or the next device write starts.
                if (avail == 0) {
                    if (write_ended_) state_ = State::Idle;
                    return true;
                }
                const uint8_t b = in_[pos_];
                const uint8_t low = (uint8_t)cmd_.addr;
                const bool next_write = b == kCmdPacket || b == kReadReq;
                if (b != low) {
                    if (b != 0 && !next_write)
                        engine_.protocol_error("unexpected byte after a word write");
                    state_ = State::Idle;
                    continue;
                }
                if (avail < kCmd8Tail) {
                    if (next_write || write_ended_) {
                        state_ = State::Idle;
                        continue;
                    }
                    return true;
                }
                uint8_t pair[8];
                for (int i = 0; i < 4; ++i) {
                    pair[i] = (uint8_t)(cmd_.addr >> (8 * i));
                    pair[4 + i] = (uint8_t)(cmd_.value >> (8 * i));
                }
                bool zeros = true, repeat = true;
                for (size_t j = 0; j < kCmd8Tail; ++j) {
                    zeros = zeros && in_[pos_ + j] == 0;
                    repeat = repeat && in_[pos_ + j] == pair[j % 8];
                }
                if (repeat) {
                    pos_ += kCmd8Tail;
                    engine_.repeat_last((unsigned)((kPayload / 8) - 1));
                } else if (zeros) {
                    pos_ += kCmd8Tail;
                } else if (!next_write) {
                    engine_.protocol_error("unexpected bytes after a word write");
                }
                state_ = State::Idle;
                continue;
            }
        }
    }
}

}  // namespace probesim
