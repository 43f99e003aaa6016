/*
 * Parses a decimal count followed by an optional suffix, rejecting a missing number, unknown
 * suffixes, trailing characters and any value that would not fit in 64 bits.
 */
#include "dvrsim/byte_size.h"

#include <cctype>
#include <limits>

namespace tapelift::dvrsim {

std::optional<uint64_t> parse_byte_size(std::string_view text) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // value * 10 + digit fits only while value <= (max - digit) / 10, so the test runs before
        // the multiply.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0) {
        return std::nullopt;
    }
    std::string_view suffix = text.substr(i);
    unsigned shift = 0;
    if (!suffix.empty()) {
        // The first suffix letter is read case-insensitively; B alone means plain bytes, with
        // shift 0.
        switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            case 'T':
                shift = 40;
                break;
            case 'B':
                shift = 0;
                break;
            default:
                return std::nullopt;
        }
        suffix.remove_prefix(1);
        // After K, M, G or T, the endings iB, B, ib and b are accepted, so 2G, 2GB and 2GiB agree;
        // after B nothing may follow.
        if (shift != 0 && !suffix.empty()) {
            if (suffix == "iB" || suffix == "B" || suffix == "ib" || suffix == "b") {
                suffix = {};
            }
        }
        if (!suffix.empty()) {
            return std::nullopt;
        }
    }
    // The shift must not drop high bits: max >> 40 is 16777215, so 16777215T is accepted and
    // 16777216T is rejected.
    if (shift != 0 && value > (std::numeric_limits<uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

}  // namespace tapelift::dvrsim
