#include "tapelift/engine/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_io.h"

namespace tapelift::engine {

void Sha256::ContextFree::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const uint8_t* data, size_t length) {
    if (length != 0) {
        EVP_DigestUpdate(context_.get(), data, length);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    return digest;
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Large reads keep the disk streaming; the buffer is the read-back's only memory.
constexpr size_t kReadBackBytes = size_t{4} << 20;
// Direct reads need buffers aligned to the device's blocks; a page covers every common one.
constexpr size_t kDirectAlign = 4096;

}  // namespace

std::optional<Sha256Digest> digest_from_hex(std::string_view text) {
    Sha256Digest digest{};
    if (text.size() != digest.size() * 2) {
        return std::nullopt;
    }
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return digest;
}

FileDigest read_back_sha256(const std::string& path) {
    FileDigest result;
    platform::UniqueFd fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) {
        result.error = errno;
        return result;
    }
    // Only clean pages can be dropped, so the data goes to the medium first.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
        result.error = errno;
        return result;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Direct reads reach the disk in requests as large as the buffer; through the cache the kernel's small
    // readahead turns them into many short ones. File systems without direct I/O read through the cache.
    if (platform::UniqueFd direct = platform::open_file(path, O_RDONLY | O_NOFOLLOW | O_DIRECT)) {
        fd = std::move(direct);
    } else {
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // The next piece is read on a second thread while this one is hashed, so the disk and the hash work
    // at the same time.
    struct Piece {
        ssize_t length = 0;
        int error = 0;
    };
    const int file = fd.get();
    auto read_piece = [file](uint8_t* buffer) {
        const ssize_t got = platform::read_full(file, buffer, kReadBackBytes);
        return Piece{got, got < 0 ? (errno == 0 ? EIO : errno) : 0};
    };
    using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;
    auto make_buffer = [] {
        return Buffer(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, kReadBackBytes)), &std::free);
    };
    Buffer current = make_buffer();
    Buffer next = make_buffer();
    if (!current || !next) {
        result.error = ENOMEM;
        return result;
    }
    Sha256 hash;
    Piece piece = read_piece(current.get());
    for (;;) {
        if (piece.length < 0) {
            result.error = piece.error;
            return result;
        }
        const bool last = static_cast<size_t>(piece.length) < kReadBackBytes;
        std::future<Piece> ahead;
        if (!last) {
            ahead = std::async(std::launch::async, read_piece, next.get());
        }
        hash.update(current.get(), static_cast<size_t>(piece.length));
        result.bytes += static_cast<uint64_t>(piece.length);
        if (last) {
            break;
        }
        piece = ahead.get();
        std::swap(current, next);
    }
    // What was read only to be checked need not crowd the cache.
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    result.digest = hash.finish();
    return result;
}

std::string sha256sum_line(const Sha256Digest& digest, std::string_view file_name) {
    return to_hex(digest) + "  " + std::string(file_name) + "\n";
}

std::optional<Sha256Digest> parse_sha256sum_line(std::string_view text, std::string_view file_name) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // sha256sum marks binary mode with '*' in place of the second blank; both name the same bytes.
    if (text.size() != 64 + 2 + file_name.size() || text[64] != ' ' || (text[65] != ' ' && text[65] != '*') ||
        text.substr(66) != file_name) {
        return std::nullopt;
    }
    return digest_from_hex(text.substr(0, 64));
}

}  // namespace tapelift::engine
