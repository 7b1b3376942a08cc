// Fuzz target: Imgseal's key-file reader, the "@path" form of the secret key argument of
// "sboot" (the key need not appear in the process list), through the whole command.
//
// Input: one byte (bits 0-1: the image kind 0 to 3), then the key file's bytes. A fixed image
// of 101 bytes is signed with the key the file holds.
// Rules checked: the command succeeds exactly when the file's text (up to its first zero byte)
// holds 64 two-digit hexadecimal fields, and then the signed image is whole: padding, header
// word, trailer, and a signature that libsodium verifies whenever the key is a consistent pair;
// a refused key leaves no output behind.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "fuzz_sboot.h"
#include "imgseal.h"

using namespace zor_fuzz;

namespace {

std::string image;
std::string in_name, out_name, key_name, key_arg;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_stdout();
    for (int i = 0; i < 101; ++i) image.push_back(static_cast<char>(i * 37 + 11));
    in_name = work_path("sboot.in");
    out_name = work_path("sboot.out");
    key_name = work_path("secret.key");
    key_arg = "@" + key_name;
    write_file(in_name, image.data(), image.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const unsigned kind = in.byte() & 3;
    const std::string key = in.rest();
    write_file(key_name, key.data(), key.size());
    std::remove(out_name.c_str());

    char kind_text[2] = {static_cast<char>('0' + kind), '\0'};
    char zero[] = "0";
    char* argv[] = {in_name.data(), out_name.data(), zero, key_arg.data(), kind_text};
    const int rc = SBOOT_GenSignature(5, argv);

    // The reader takes the file's text up to its first zero byte, and at most 64 KB less one.
    const std::string text = key.substr(0, std::min({key.find('\0'), key.size(), size_t{65535}}));
    uint8_t sk[64];
    const bool well_formed = imgseal_hex_bytes(text.c_str(), sk, 64);
    ZOR_FUZZ_CHECK((rc == IMGSEAL_OK) == well_formed);
    std::string out;
    if (!well_formed) {
        ZOR_FUZZ_CHECK(!read_file(out_name, &out));
        return 0;
    }
    ZOR_FUZZ_CHECK(read_file(out_name, &out));
    check_signed_image(image, out, kind, sk);
    sodium_memzero(sk, sizeof sk);
    return 0;
}
