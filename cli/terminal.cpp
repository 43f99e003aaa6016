/*
 * Terminal helpers for the commands: questions asked on stderr and answered on stdin, a one-line
 * progress bar redrawn in place on stderr, and a log printer that writes whole lines. LogPrinter
 * clears the bar before each line so the two outputs never mix. ProgressBar stays inactive when
 * stderr is not a terminal, and LogPrinter holds a partial line until a newline or finish.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

namespace tapelift::cli {

bool is_terminal(FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool can_ask() {
    // Both must be terminals, because the question is written to stderr and the answer is read
    // from stdin.
    return is_terminal(stdin) && is_terminal(stderr);
}

std::string ask_line(std::string_view question) {
    std::fwrite(question.data(), 1, question.size(), stderr);
    std::fflush(stderr);
    std::string line;
    // At end of input or on a read error the answer is empty, which confirm treats as no. The
    // newline keeps later output off the question's line.
    if (!std::getline(std::cin, line)) {
        std::fputc('\n', stderr);
        return {};
    }
    return line;
}

ProgressBar::ProgressBar() : active_(is_terminal(stderr)) {}

void ProgressBar::update(std::string_view label, int percent, uint64_t bytes) {
    if (!active_) {
        return;
    }
    label_ = label;
    percent_ = percent;
    bytes_ = bytes;
    auto now = std::chrono::steady_clock::now();
    // Redraws happen at most once per 100 ms. The latest values are still stored, so the next draw
    // shows them.
    if (now - last_draw_ >= std::chrono::milliseconds(100)) {
        last_draw_ = now;
        draw();
    }
}

void ProgressBar::draw() {
    constexpr int kWidth = 30;
    // Example: a percent_ of 50 fills 15 of the 30 cells with '#'.
    int filled = percent_ * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    char text[96];
    std::snprintf(text, sizeof text, "[%s] %3d%% %10llu KB  ", bar.c_str(), percent_,
                  static_cast<unsigned long long>(bytes_ / 1024));
    put(text + label_);
}

void ProgressBar::show_line(std::string_view line, bool now) {
    if (!active_) {
        return;
    }
    auto at = std::chrono::steady_clock::now();
    if (!now && at - last_draw_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_draw_ = at;
    put(std::string(line));
}

void ProgressBar::put(const std::string& text) {
    // A line longer than the terminal would wrap, and the next redraw would leave its start behind.
    winsize size{};
    // The width falls back to 79 when it cannot be read. One column is left free so the cursor
    // never wraps.
    size_t width =
        ::ioctl(::fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    std::string shown = text.substr(0, width);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    // A carriage return followed by erase-to-end-of-line redraws the same terminal line.
    std::fprintf(stderr, "\r\033[K%s", shown.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (active_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void ProgressBar::finish() {
    clear();
    // After finish, update and show_line draw nothing.
    active_ = false;
}

void LogPrinter::write(std::string_view text) {
    for (char c : text) {
        if (c == '\r') {
            continue;
        }
        if (c != '\n') {
            // Event names come from the module; their control characters must not drive the terminal.
            bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            pending_.push_back(control ? '?' : c);
            continue;
        }
        // The log starts with a line break; a leading empty line is not worth printing.
        if (started_ || !pending_.empty()) {
            emit(pending_);
        }
        pending_.clear();
    }
}

void LogPrinter::finish() {
    if (!pending_.empty()) {
        emit(pending_);
        pending_.clear();
    }
}

void LogPrinter::emit(std::string_view line) {
    started_ = true;
    if (bar_ != nullptr) {
        bar_->clear();
    }
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace tapelift::cli
