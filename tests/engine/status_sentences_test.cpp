// The status tables: every code a library header defines has words, and a failure sentence never ends up
// as a bare number.

#include "tapelift/engine/status_sentences.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tapelift/engine/recorder_control.h"

namespace tapelift::engine {
namespace {

// Reads a repository file relative to TAPELIFT_SOURCE_DIR. If it cannot be opened, a failure
// naming the path is recorded and an empty string comes back, so the helpers below find no codes
// and expect_covered then stops on an empty set.
std::string source_text(const std::string& path) {
    std::ifstream in(std::string(TAPELIFT_SOURCE_DIR) + "/" + path);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The values of the `constexpr int32_t kName = N;` lines of a header whose names match `names`.
std::set<int32_t> defined_codes(const std::string& path, const std::string& names) {
    const std::string text = source_text(path);
    // `names` is pasted into the pattern as group 1, so a caller can pass a class pattern such as
    // "k[A-Za-z]+" or one exact name. Group 2 takes the value, minus sign included. Only this
    // exact spelling, with single spaces and int32_t, is matched.
    const std::regex line("constexpr int32_t (" + names + ") = (-?[0-9]+);");
    std::set<int32_t> codes;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        // Duplicate values collapse in the set, so two names sharing one value count as one code.
        codes.insert(std::stoi((*it)[2].str()));
    }
    return codes;
}

// The numbers of a header's "// Results: ..." comment line, which is where a public header states them.
std::set<int32_t> documented_results(const std::string& path) {
    const std::string text = source_text(path);
    std::smatch found;
    // Only the first "// Results:" line counts. If none is found the match is empty and found[1]
    // gives an empty string, which yields no codes.
    EXPECT_TRUE(std::regex_search(text, found, std::regex("// Results: ([^\n]*)"))) << path;
    const std::string comment = found[1].str();
    std::set<int32_t> codes;
    // A number must start the comment or follow a character that is not a letter or digit. In "0,
    // -1 (kFoo2)" this gives {0, -1}; the 2 inside "kFoo2" is skipped.
    const std::regex number("(^|[^0-9A-Za-z])(-?[0-9]+)");
    for (auto it = std::sregex_iterator(comment.begin(), comment.end(), number); it != std::sregex_iterator();
         ++it) {
        codes.insert(std::stoi((*it)[2].str()));
    }
    return codes;
}

// ASSERT_FALSE in a void helper returns only from this helper, so the other families in the
// calling test are still checked.
void expect_covered(StatusSource source, const std::set<int32_t>& codes, const std::string& where) {
    ASSERT_FALSE(codes.empty()) << where << " defines no codes any more; point the test at their new home";
    for (int32_t code : codes) {
        EXPECT_FALSE(status_reason(source, code).empty()) << where << " code " << code << " has no sentence";
    }
}

TEST(StatusSentences, EveryCodeALibraryDefinesHasWords) {
    expect_covered(StatusSource::recfs_last_error, defined_codes("recfs/frame/last_error.h", "k[A-Za-z]+"),
                   "recfs last error");
    expect_covered(StatusSource::recfs_stream_file,
                   defined_codes("recfs/streams/stream_file_layer.h", "kStream[A-Za-z]+"),
                   "recfs stream files");
    expect_covered(StatusSource::recfs_data_file,
                   defined_codes("recfs/datafiles/data_file_layer.h", "kData[A-Za-z]+"), "recfs data files");
    // An exact name is passed here, so only that one remote code is taken from the header.
    expect_covered(StatusSource::recfs_remote, defined_codes("recfs/remote/remote_api.h", "kDispatchFailed"),
                   "recfs remote API");
    expect_covered(StatusSource::mediadrv, documented_results("mediadrv/mediadrv.h"), "mediadrv");
    expect_covered(StatusSource::devctl, documented_results("devctl/devctl.h"), "devctl");
    // Mount: 0 or FS_Mount's -1. The combiner: 0, or -1 for an output length after an error.
    expect_covered(StatusSource::recfs_mount, {0, -1}, "InitSimulation");
    expect_covered(StatusSource::combine, {0, -1}, "combine");
    // kRecorderDidNotAnswer comes from recorder_control.h rather than from devctl.h's Results
    // line, yet it must still have a devctl sentence.
    EXPECT_FALSE(status_reason(StatusSource::devctl, kRecorderDidNotAnswer).empty());
}

TEST(StatusSentences, TablesAreOrderedUniqueAndWordedAsClauses) {
    for (StatusSource source :
         {StatusSource::recfs_mount, StatusSource::recfs_last_error, StatusSource::recfs_stream_file,
          StatusSource::recfs_data_file, StatusSource::recfs_remote, StatusSource::mediadrv,
          StatusSource::devctl, StatusSource::combine}) {
        const auto table = status_table(source);
        ASSERT_FALSE(table.empty());
        for (size_t i = 0; i < table.size(); ++i) {
            if (i > 0) {
                // A strict less-than catches both a repeated code and a pair out of order.
                EXPECT_LT(table[i - 1].code, table[i].code) << "codes out of order or repeated";
            }
            const std::string_view reason = table[i].reason;
            ASSERT_FALSE(reason.empty());
            // The reason finishes a sentence the caller starts.
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason.front()))) << reason;
            EXPECT_NE(reason.back(), '.') << reason;
        }
    }
}

TEST(StatusSentences, KnownAndUnknownCodesReadAsSentencesNamingWhatFailed) {
    // A known code gives the caller's opening, then ": ", then the reason, then a full stop.
    EXPECT_EQ(status_sentence(StatusSource::recfs_last_error, 3, "The module could not be read"),
              "The module could not be read: the partition table is damaged or not a recorder's.");
    // An unknown code keeps its number in Failure.code, and the sentence ends with "(an unknown
    // error, code 37)." instead of a reason.
    const Failure unknown = status_failure(StatusSource::recfs_mount, 37, "The module could not be mounted");
    EXPECT_EQ(unknown.code, 37);
    EXPECT_EQ(unknown.sentence, "The module could not be mounted (an unknown error, code 37).");
    // A code of one family means nothing in another: the data files' 14 is not the last error's 14.
    EXPECT_NE(status_reason(StatusSource::recfs_data_file, 14),
              status_reason(StatusSource::recfs_last_error, 14));
    // An empty reason means the code has no entry in that family's table.
    EXPECT_TRUE(status_reason(StatusSource::recfs_data_file, 16).empty());
}

TEST(Outcome, HoldsEitherTheValueOrTheFailure) {
    Result<int> good = 7;
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good.value(), 7);
    // On a success, error() throws rather than returning an empty Failure.
    EXPECT_THROW((void)good.error(), std::bad_variant_access);

    Result<std::string> bad = Failure{14, "The file could not be opened."};
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, 14);
    EXPECT_EQ(bad.error().sentence, "The file could not be opened.");
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);

    // A default-built Result<void> is a success. Unlike Result<int>, its error() returns an empty
    // Failure instead of throwing.
    Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_TRUE(done.error().sentence.empty());
    Result<void> failed = Failure{0, "Refused."};
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().sentence, "Refused.");
}

}  // namespace
}  // namespace tapelift::engine
