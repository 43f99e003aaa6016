#pragma once
// The one error type above the libraries: a result that holds either a value or a Failure, the status code
// that caused it and one plain sentence the user is shown. Front ends print the sentence and never the
// bare code; the code stays for tests, logs and exit decisions.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tapelift::engine {

struct Failure {
    int32_t code = 0;      // the library's status (see status_sentences.h), or 0 when none was involved
    std::string sentence;  // one sentence, capitalised, ending in a full stop
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Only on success / only on failure; the other use is a programming error (std::bad_variant_access).
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Failure& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }

    // Only on failure; empty sentence and code 0 otherwise.
    const Failure& error() const { return failure_; }

  private:
    Failure failure_;
    bool failed_ = false;
};

}  // namespace tapelift::engine
