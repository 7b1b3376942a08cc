// probesim: the Ethernet link's packets as the probe side decodes them: the command code, then
// its little-endian operands. Packets follow each other on the TCP stream without framing;
// each code has a fixed layout, so the stream is parsed by the code byte.
//   4  address(4)                 -> the word (4 bytes)
//   8  address(4) value(4)
//   12 register(1)                -> the register (1 byte)
//   16 register(1) value(1)
//   20 address(4) count(2) bytes  -> one acknowledging byte
//   26 address(4) count(2)        -> count bytes
#ifndef PROBESIM_ETH_H
#define PROBESIM_ETH_H

#include <cstdint>
#include <vector>

#include "probe.h"

namespace probesim {

class EthDecoder {
   public:
    explicit EthDecoder(Engine& engine) : engine_(engine) {}

    // Bytes from the host. Returns false when the connection must close (a knob, or a code
    // that is not a command of the link).
    bool feed(const uint8_t* bytes, size_t n);
    // Reply bytes for the host.
    std::vector<uint8_t> take_output();

   private:
    Engine& engine_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
};

}  // namespace probesim

#endif
