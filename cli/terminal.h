#pragma once
// Talking to a person at a terminal: questions, a progress bar on stderr, and a log printer that keeps
// the bar and the log lines from running into each other.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tapelift::cli {

bool is_terminal(FILE* stream);

// Both stdin and stderr are terminals, so a question can be asked and answered.
bool can_ask();

// Writes the question to stderr and reads one line from stdin; empty at end of input.
std::string ask_line(std::string_view question);

// A one-line bar on stderr, drawn only when stderr is a terminal, at most ten times a second.
class ProgressBar {
  public:
    ProgressBar();
    bool active() const { return active_; }
    void update(std::string_view label, int percent, uint64_t bytes);
    // Shows `line` in place of the bar, at most ten times a second unless `now` is set.
    void show_line(std::string_view line, bool now = false);
    void clear();   // removes the bar from the screen until the next update
    void finish();  // removes it for good

  private:
    void draw();
    void put(const std::string& text);

    bool active_;
    bool shown_ = false;
    std::string label_;
    int percent_ = 0;
    uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

// Prints log text whose lines begin with "\r\n": whole lines only, so a bar on the same screen is cleared
// before each line and drawn again after it.
class LogPrinter {
  public:
    LogPrinter(FILE* out, ProgressBar* bar) : out_(out), bar_(bar) {}
    void write(std::string_view text);
    void finish();  // prints the unfinished last line

  private:
    void emit(std::string_view line);

    FILE* out_;
    ProgressBar* bar_;
    std::string pending_;
    bool started_ = false;
};

}  // namespace tapelift::cli
