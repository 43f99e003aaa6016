#pragma once
// Function descriptors of the remote API: what a request packet's identifier names, which arguments the
// function takes in which order and direction, and the adapter that calls the export with them.
//
// Argument words cannot carry pointers on a 64-bit host, so a descriptor does not call its export through
// words: its adapter receives the decoded arguments (input scalars by value, arena places for arrays,
// outputs and counted bytes) and makes an ordinary typed call. A value is never used as a pointer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tapelift::recfs::remote {

constexpr size_t kMaxParameters = 15;
constexpr size_t kMaxWords = 15;
constexpr size_t kArenaBytes = 65960;
constexpr size_t kReplyBytes = 16490;
// Identifiers run from 0 to 254; 255 is refused before the lookup.
constexpr size_t kLookupEntries = 255;
constexpr size_t kFunctionCount = 57;

enum class ParamType : uint32_t {
    kU8 = 1,
    kI8 = 2,
    kU16 = 3,
    kU32 = 4,
    kU64 = 5,
    kBytes = 6,    // fixed array of the descriptor's size
    kCounted = 7,  // u32 length followed by the bytes
};

enum class Direction : uint32_t {
    kIn = 0,
    kOut = 1,
    kInOut = 2,
};

struct ParamDescriptor {
    ParamType type = ParamType::kU8;
    Direction direction = Direction::kIn;
    uint32_t size = 0;  // only read for fixed arrays
};

class CallArguments;
using Adapter = int32_t (*)(const CallArguments& args);

struct ApiDescriptor {
    uint32_t id = 0;
    Adapter function = nullptr;
    const char* name = "";
    uint32_t parameter_count = 0;
    std::array<ParamDescriptor, kMaxParameters> parameters{};
};

// The decoded arguments of one call, indexed by parameter position. Input scalars are held by value in
// the argument words; every other parameter has its place in the call's arena.
class CallArguments {
  public:
    uint8_t u8(size_t p) const { return static_cast<uint8_t>(words_[first_word_[p]]); }
    uint16_t u16(size_t p) const { return static_cast<uint16_t>(words_[first_word_[p]]); }
    uint32_t u32(size_t p) const { return words_[first_word_[p]]; }
    uint64_t u64(size_t p) const;
    // The arena place of an array, output or counted parameter (null for an input scalar).
    uint8_t* place(size_t p) const { return places_[p]; }
    // Bytes the function may use at the place; for counted bytes, the bytes after the count.
    uint32_t room(size_t p) const { return rooms_[p]; }
    // The last remote call's result as the call started (for the "get last result" function).
    int32_t previous_result() const { return previous_result_; }

    // ---- filled by the decoder and the handler ----
    void reset();
    void set_word(size_t w, uint32_t value) { words_[w] = value; }
    uint32_t word(size_t w) const { return words_[w]; }
    void bind_scalar(size_t p, size_t first_word) { first_word_[p] = static_cast<uint8_t>(first_word); }
    void bind_place(size_t p, uint8_t* place, uint32_t room) {
        places_[p] = place;
        rooms_[p] = room;
    }
    void set_room(size_t p, uint32_t room) { rooms_[p] = room; }
    void set_previous_result(int32_t result) { previous_result_ = result; }

  private:
    std::array<uint32_t, kMaxWords> words_{};
    std::array<uint8_t, kMaxParameters> first_word_{};
    std::array<uint8_t*, kMaxParameters> places_{};
    std::array<uint32_t, kMaxParameters> rooms_{};
    int32_t previous_result_ = 0;
};

// The 57 descriptors built into the library.
std::span<const ApiDescriptor> remote_function_table();

// Bytes a parameter occupies: 1, 1, 2, 4, 8 for the scalars, the descriptor's size for arrays, 0 for
// counted bytes and for an unknown type.
uint32_t parameter_size(const ParamDescriptor& param);

}  // namespace tapelift::recfs::remote
