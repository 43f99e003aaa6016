#include "tapelift/engine/file_pattern.h"

#include <array>
#include <vector>

namespace tapelift::engine {
namespace {

struct Token {
    char letter;    // the character after '*'
    size_t offset;  // where its two characters start in the event name
};

// Replacement order matters only for overlapping tokens such as "**c"; it is kept fixed.
constexpr std::array<Token, 7> kTokens = {{
    {'c', 0},
    {'y', 2},
    {'m', 4},
    {'d', 6},
    {'h', 8},
    {'i', 10},
    {'s', 12},
}};

constexpr std::string_view kForbiddenCharacters = "\\/:*?\"<>|";

// Text together with a mark per character telling whether it came from the event name.
struct MarkedText {
    std::string text;
    std::vector<bool> from_event;

    void append(char c, bool event) {
        text.push_back(c);
        from_event.push_back(event);
    }
};

// Tokens are recognised only where both characters belong to the pattern, so an event name holding
// "*y" is never expanded a second time.
MarkedText replace_tokens(std::string_view pattern, std::string_view event_name) {
    MarkedText current;
    for (char c : to_lower_ascii(pattern)) {
        current.append(c, false);
    }
    for (const Token& token : kTokens) {
        MarkedText next;
        const std::string& text = current.text;
        size_t i = 0;
        while (i < text.size()) {
            bool is_token = text[i] == '*' && i + 1 < text.size() && text[i + 1] == token.letter &&
                            !current.from_event[i] && !current.from_event[i + 1];
            if (!is_token) {
                next.append(text[i], current.from_event[i]);
                ++i;
                continue;
            }
            if (token.offset < event_name.size()) {
                for (char c : event_name.substr(token.offset, 2)) {
                    next.append(c, true);
                }
            }
            i += 2;
        }
        current = std::move(next);
    }
    return current;
}

bool is_unsafe_event_character(char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string to_lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

bool is_valid_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() == ' ') {
        return false;
    }
    std::string literal = replace_tokens(pattern, {}).text;
    return literal.find_first_of(kForbiddenCharacters) == std::string::npos;
}

std::string expand_pattern(std::string_view pattern, std::string_view event_name) {
    MarkedText expanded = replace_tokens(pattern, event_name);
    const std::string& text = expanded.text;
    std::string safe = text;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!expanded.from_event[i]) {
            continue;
        }
        bool in_dot_run =
            text[i] == '.' && ((i > 0 && text[i - 1] == '.') || (i + 1 < text.size() && text[i + 1] == '.'));
        if (in_dot_run || is_unsafe_event_character(text[i])) {
            safe[i] = '_';
        }
    }
    return safe;
}

}  // namespace tapelift::engine
