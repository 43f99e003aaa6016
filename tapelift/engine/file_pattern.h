#pragma once
// The "Save As" file-name pattern: seven two-character tokens that stand for characters of the event's name.

#include <string>
#include <string_view>

namespace tapelift::engine {

inline constexpr std::string_view kDefaultPattern = "*y*m*d_*h*i*s_*c";

// A pattern is refused when it is empty, starts with a blank, or keeps a character that no file name may
// hold once its tokens are taken out (a stray '*' among them).
bool is_valid_pattern(std::string_view pattern);

// The pattern in lower case with every token replaced by the event name's characters. Characters taken
// from the event name that could lead out of the target directory (separators, control characters, dots
// that form "..") are replaced by '_'; the pattern's own literal text is kept as it is.
std::string expand_pattern(std::string_view pattern, std::string_view event_name);

// ASCII lower-casing; bytes of multibyte characters pass unchanged.
std::string to_lower_ascii(std::string_view text);

}  // namespace tapelift::engine
