#pragma once
// SHA-256 of the bytes a download writes, computed as they pass, and of a file read back from the disk
// (not from the page cache), so that what reached the medium can be compared with what was meant to.
// The hashing itself is OpenSSL's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tapelift::engine {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const uint8_t* data, size_t length);
    // The digest of everything updated so far; the hash starts anew afterwards.
    Sha256Digest finish();

  private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

// 64 lower-case hex digits.
std::string to_hex(const Sha256Digest& digest);
// From 64 hex digits of either case; nullopt for anything else.
std::optional<Sha256Digest> digest_from_hex(std::string_view text);

struct FileDigest {
    Sha256Digest digest{};
    uint64_t bytes = 0;
    int error = 0;  // errno when the file could not be read; digest and bytes are then meaningless
};

// Reads `path` back and hashes it. The file's data is put on the medium and its cached pages are dropped
// first, so the bytes come from the disk where it can deliver them.
FileDigest read_back_sha256(const std::string& path);

// The line sha256sum writes and checks: "<64 hex>  NAME\n", NAME being the file's name without its folder.
std::string sha256sum_line(const Sha256Digest& digest, std::string_view file_name);
// The digest of a sha256sum line naming `file_name` (a final line break may be missing); nullopt when the
// text is no such line.
std::optional<Sha256Digest> parse_sha256sum_line(std::string_view text, std::string_view file_name);

}  // namespace tapelift::engine
