#include "recording_backend.h"

#include <tuple>
#include <type_traits>

namespace zor_test {

std::vector<rec_call> rec_calls;
int rec_result = 1;

namespace {

template <class R>
R rec_value()
{
    if constexpr (!std::is_void_v<R>) return static_cast<R>(rec_result);
}

template <int F>
struct rec_ops {
#define ZOR_TEST_REC_FN(ret, name, params, args, empty) \
    static ret name params                              \
    {                                                   \
        auto used = std::forward_as_tuple args;         \
        (void)used;                                     \
        rec_calls.push_back({F, #name});                \
        return rec_value<ret>();                        \
    }
    ZOR_EP_BACKEND_OPS(ZOR_TEST_REC_FN)
#undef ZOR_TEST_REC_FN

#define ZOR_TEST_REC_ENTRY(ret, name, params, args, empty) &rec_ops<F>::name,
    static constexpr zor_ep_backend_ops table = {ZOR_EP_BACKEND_OPS(ZOR_TEST_REC_ENTRY)};
#undef ZOR_TEST_REC_ENTRY
};

}  // namespace

const zor_ep_backend_ops* rec_table(int family)
{
    switch (family) {
        case ZOR_EP_FAMILY_MIPS:
            return &rec_ops<ZOR_EP_FAMILY_MIPS>::table;
        case ZOR_EP_FAMILY_ARM:
            return &rec_ops<ZOR_EP_FAMILY_ARM>::table;
        case ZOR_EP_FAMILY_8051:
            return &rec_ops<ZOR_EP_FAMILY_8051>::table;
        default:
            return &rec_ops<ZOR_EP_FAMILY_RISCV>::table;
    }
}

rec_backends::rec_backends()
{
    rec_calls.clear();
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f)
        before_[f] = zor_ep_backend_install(f, rec_table(f));
}

rec_backends::~rec_backends()
{
    for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, before_[f]);
}

}  // namespace zor_test
