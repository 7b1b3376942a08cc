// The image tools' targets: what a signed "sboot" image must be, checked with libsodium's own
// Ed25519 verification as the independent peer.
#ifndef ZOR_FUZZ_SBOOT_H
#define ZOR_FUZZ_SBOOT_H

#include <cstdint>
#include <string>

namespace zor_fuzz {

// Checks `out`, the "sboot" output for the image `in` of kind `kind` signed with the secret key
// `sk` (seed and public key): the image padded with 0xFF to whole words, the header's size word
// of kinds 1 and 2, 48 bytes of 0xFF and the signature. The signature is verified when the
// key's public half is the seed's own (otherwise no public key can verify it).
void check_signed_image(const std::string& in, const std::string& out, uint64_t kind,
                        const uint8_t sk[64]);

}  // namespace zor_fuzz

#endif
