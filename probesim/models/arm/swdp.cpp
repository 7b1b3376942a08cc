// probesim: the SW-DP's transactions.
#include "swdp.h"

namespace probesim {

bool SwDp::parity(uint32_t v)
{
    return __builtin_parity(v) != 0;
}

uint8_t SwDp::request(bool ap, bool read, unsigned a)
{
    const unsigned bits = (ap ? 1u : 0u) | (read ? 2u : 0u) | (a & 3) << 2;
    const unsigned par = __builtin_parity(bits);
    return (uint8_t)(1u | bits << 1 | par << 5 | 0u << 6 | 1u << 7);
}

SwDp::Ack SwDp::transact(uint8_t req, uint32_t* data, bool* data_parity)
{
    ++count_;
    const bool start = req & 1, ap = (req >> 1) & 1, read = (req >> 2) & 1, stop = (req >> 6) & 1,
               park = (req >> 7) & 1;
    const unsigned a = (req >> 3) & 3;
    if (!start || stop || !park || ((req >> 5) & 1) != (unsigned)__builtin_parity((req >> 1) & 0xF))
        return kNoAck;
    ArmDp& dp = *dp_;
    const bool sticky = dp.ctrl_stat() & ArmDp::kStickyBits;
    const bool allowed = !ap && ((read && (a == 0 || a == 1)) || (!read && a == 0));
    if (sticky && !allowed) return kFault;
    if (ap && dp.take_wait()) return kWait;
    if (read) {
        uint32_t v = 0;
        if (ap) {
            const uint32_t posted = dp.rdbuff();
            dp.ap_read(a, &v);
            v = posted;  // the data phase carries the previous AP read's result
        } else {
            dp.dp_read(a, &v);
        }
        *data = v;
        if (data_parity) *data_parity = parity(v);
        return kOk;
    }
    if (data_parity != nullptr && *data_parity != parity(*data)) {
        dp.set_sticky(ArmDp::kWdataErr);  // the write is dropped
        return kOk;
    }
    if (ap)
        dp.ap_write(a, *data);
    else
        dp.dp_write(a, *data);
    return kOk;
}

}  // namespace probesim
