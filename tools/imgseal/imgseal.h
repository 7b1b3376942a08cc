// Imgseal: prepares firmware images before they are written to flash.
//   sboot  Ed25519 secure-boot signature (libsodium group arithmetic, mbed TLS SHA-512)
//   mive   AES-128 counter mode with a counter block derived from the flash address (OpenSSL EVP)
//   rdp    AES-128 ECB with a 4-byte XOR check word (OpenSSL EVP)
//   crc    CRC-32 of the range an image header describes, written into that header
// Every command returns its exit status: 0 on success, IMGSEAL_FAIL after an "Error: ..." line
// (or the usage text). A command's output file appears only when it is complete; sboot refuses a
// key file or an output that would overwrite a file it reads, or each other.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int IMGSEAL_OK = 0;
constexpr int IMGSEAL_FAIL = 1;

// The command words, their further-argument counts and their handlers live in imgseal_main.cpp.
// Each handler gets the arguments after the command word.
int SBOOT_GenSignature(int argc, char** argv);
int MIVE_ImageEncrypt(int argc, char** argv);
int RDP_ImageEncrypt(int argc, char** argv);
int CRC_AddToImageHeader(int argc, char** argv);

// The five usage lines on standard output.
void PrintHelp();

// Prints one message line on standard output.
void imgseal_msg(const char* line);

// Converts n fields of two hexadecimal digits (white space allowed before each field, text after
// the last field ignored) into n 32-bit slots. n must be 16, 32 or 64; any other n converts
// nothing. Returns how many fields were converted; conversion stops at the first field that is
// not two hex digits.
int StringScanf(const char* text, uint32_t* out, int n);

// All n bytes of a hex argument, or false (nothing meaningful is left in out).
bool imgseal_hex_bytes(const char* text, uint8_t* out, int n);

// Reads up to len bytes, retrying short reads until len bytes or the end of the file.
// Returns the count; check ferror() for a failed read.
size_t imgseal_read_full(FILE* fp, uint8_t* buf, size_t len);

// Whether two path names denote one file. Names that both exist are compared by device and
// inode, symbolic links followed (hard links and links to the same file match); a name that does
// not exist yet is compared by its directory (device and inode) and its last component, since two
// such names would be created as one file. An existing name never matches a missing one.
bool imgseal_same_file(const char* a, const char* b);

// ---- sboot ----------------------------------------------------------------------------------

class imgseal_out_file;

// Writes the key file's five lines ("[Secure Boot Key Info]", the public key, the secret key) into
// key_file, which the caller opened owner-only and commits once the signed image is ready, so
// that a failed command leaves no key file behind. Prints "Error: create file fail" and returns
// false when it cannot be written.
bool SBOOT_SaveKey(imgseal_out_file& key_file, const uint8_t pk[32], const uint8_t sk[64]);

// The key-file argument that asks for a key pair made from a given seed: "key_pair.txt", also as
// the last component of a path ("./key_pair.txt", "keys/key_pair.txt"), where it is saved.
bool SBOOT_IsSeedKeyFile(const char* key_file);

// The image kind argument: a hexadecimal number ("0x" allowed), nothing else. False when the
// text is not one.
bool SBOOT_ParseKind(const char* text, uint64_t* kind);

// RFC 8032 Ed25519 key pair from a 32-byte seed; sk = seed || pk. Returns 0 on success.
int rom_ed25519_gen_keypair(uint8_t pk[32], uint8_t sk[64], const uint8_t seed[32]);

// RFC 8032 Ed25519 detached signature of m under sk (seed || public key). Returns 0 on success.
int rom_ed25519_gen_signature(uint8_t sig[64], const uint8_t* m, uint64_t mlen,
                              const uint8_t sk[64]);

// ---- mive / rdp -----------------------------------------------------------------------------

// The 16-byte counter block: IV bytes 0..11, 0x00, then bits 27..20, 19..12 and 11..4 of addr.
void MIVE_CounterBlock(const uint8_t iv[16], uint32_t addr, uint8_t block[16]);

// Appends zero bytes to an existing file until its length is a multiple of 16.
// Prints "Error: open file fail" (or a write error) and returns false on failure.
bool RDP_PadFile(const char* name);

// Runs the AES block operation of an ECB context (key and direction set by EVP_CipherInit_ex,
// padding off) over consecutive 16-byte blocks of in while the offset is below length. A final
// partial block is zero-extended and processed whole, so out must hold length rounded up to 16.
// Returns the number of bytes written to out, 0 on failure.
size_t AES_ecb_encrypt_round(const uint8_t* in, uint8_t* out, size_t length, EVP_CIPHER_CTX* key);

// ---- crc ------------------------------------------------------------------------------------

// CRC-32/POSIX (polynomial 0x04C11DB7, MSB first, no reflection, no length appended): starts the
// register at init, feeds length bytes and returns the complemented register. Pass 0 to start;
// to continue over a further buffer pass the complement of the previous result.
uint32_t crc32Calc(const uint8_t* data, size_t length, uint32_t init);

// ---- output files ---------------------------------------------------------------------------

// An output file that appears under its name only when it is complete. The bytes go to a
// temporary file in the same directory, which commit() renames over the name (an existing
// regular file, or the file a symbolic link names, is replaced; the input may be the output).
// Without commit() the temporary file is removed, so a failed command leaves no partial output.
// A name that exists but is not a regular file (a device, a pipe) is written directly.
class imgseal_out_file {
   public:
    imgseal_out_file() = default;
    imgseal_out_file(const imgseal_out_file&) = delete;
    imgseal_out_file& operator=(const imgseal_out_file&) = delete;
    ~imgseal_out_file() { discard(); }

    // owner_only: mode 0600 whatever existed before (key files); otherwise a new file gets
    // 0666 less the umask and a replaced file keeps its mode.
    bool open(const char* path, bool owner_only);
    bool write(const void* data, size_t len);
    bool commit();
    void discard();

   private:
    std::string final_;
    std::string temp_;
    FILE* fp_ = nullptr;
    bool direct_ = false;
};
