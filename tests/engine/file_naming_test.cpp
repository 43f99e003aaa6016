// File-name pattern rules and the output paths built from them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/output_paths.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

TEST(FilePattern, AcceptsAndRefusesAsTheDialogDoes) {
    for (const char* pattern :
         {"*y*m*d_*h*i*s_*c", "Race_*Y", "clip", "*c", "a b", "*C*Y*M*D*H*I*S", "x.y"}) {
        EXPECT_TRUE(is_valid_pattern(pattern)) << pattern;
    }
    for (const char* pattern :
         {"", " clip", "ev*x", "*", "a*", "a\\b", "a/b", "a:b", "a?b", "a\"b", "a<b", "a>b", "a|b", "**yy"}) {
        EXPECT_FALSE(is_valid_pattern(pattern)) << pattern;
    }
}

TEST(FilePattern, ExpandsTokensFromNamePositions) {
    // Channel 01, then 09-12-31 23:59:58.
    EXPECT_EQ(expand_pattern(kDefaultPattern, "01091231235958"), "091231_235958_01");
    EXPECT_EQ(expand_pattern("Race_*Y", "01091231235958"), "race_09");
    EXPECT_EQ(expand_pattern("clip", "01091231235958"), "clip");
    // Characters from the name keep their case; the pattern's literal text is lowered.
    EXPECT_EQ(expand_pattern("CH*c", "Ab"), "chAb");
    // A short name gives fewer characters or none.
    EXPECT_EQ(expand_pattern(kDefaultPattern, "01091"), "091__01");
    EXPECT_EQ(expand_pattern("*s-*c", ""), "-");
}

TEST(FilePattern, EventCharactersNeverLeaveTheDirectory) {
    // Separators, control characters and ".." from a hostile name are replaced; nothing from the name
    // is expanded as a token a second time.
    std::string name = std::string("../\\a\n\x01\x7f/*y..");
    std::string expanded = expand_pattern("*c*y*m*d*h*i*s", name);
    EXPECT_EQ(expanded.size(), 13u);
    EXPECT_EQ(expanded.find('/'), std::string::npos);
    EXPECT_EQ(expanded.find('\\'), std::string::npos);
    EXPECT_EQ(expanded.find(".."), std::string::npos);
    for (char c : expanded) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(c, 0x7f);
    }
    EXPECT_EQ(expanded, "____a____*y__");
    // A single dot from the name is harmless and kept; the pattern's own dots are the user's.
    EXPECT_EQ(expand_pattern("x*c", "a."), "xa.");
    EXPECT_EQ(expand_pattern("..*c", "ab"), "..ab");
}

TEST(OutputPaths, DropsTheLastExtensionAndAddsTheModes) {
    OutputPaths program = build_output_paths("/tmp/out", "a.b", false);
    EXPECT_EQ(program.files(), std::vector<std::string>{"/tmp/out/a.mpg"});
    OutputPaths separate = build_output_paths("/tmp/out/", "x.y.z", true);
    EXPECT_EQ(separate.files(), (std::vector<std::string>{"/tmp/out/x.y.m2v", "/tmp/out/x.y.mp2"}));
    EXPECT_EQ(build_output_paths("/d", "plain", false).program, "/d/plain.mpg");
    // Even a name that is all dots stays one entry inside the directory.
    EXPECT_EQ(build_output_paths("/d", "..", false).program, "/d/..mpg");
}

TEST(OutputPaths, SeparateStreamsCountAsExistingWhenEitherFileIsThere) {
    const tapelift::testing::TempDir dir("naming");
    OutputPaths paths = build_output_paths(dir.string(), "ev", true);
    EXPECT_FALSE(outputs_exist(paths));
    std::ofstream(dir / "ev.mp2") << "x";
    EXPECT_TRUE(outputs_exist(paths));
    EXPECT_FALSE(outputs_exist(build_output_paths(dir.string(), "ev", false)));
    // A directory of the output's name counts as existing.
    std::filesystem::create_directory(dir / "ev.mpg");
    EXPECT_TRUE(outputs_exist(build_output_paths(dir.string(), "ev", false)));
}

}  // namespace
}  // namespace tapelift::engine
