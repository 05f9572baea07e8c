/*
 * Covers what happens around starting the backend: finding the program to run, making the instance
 * token and its fingerprint, and handling output lines, which are cut to length, repaired to valid
 * UTF-8, masked and searched for the port announcement. The text functions are tested with tables
 * of input and expected result. Program lookup depends on the current folder and an environment
 * variable, so those tests run in a temporary folder through a fixture.
 */
#include "sidecar/launch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "sidecar/output_relay.hpp"
#include "support/test_support.hpp"

namespace zorvi::sidecar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// An empty port means the line must not be taken as an announcement.
struct AnnouncementCase {
    std::string line;
    std::optional<std::uint16_t> port;
};

// The number must be plain digits from 1 to 65535 with nothing before or after. Leading zeros are
// allowed, so 0008081 is 8081, while a value too large for any integer type is refused instead of
// wrapping.
TEST(PortAnnouncement, AcceptsOnlyTheExactShape) {
    const std::vector<AnnouncementCase> cases = {
        {"ZORVI_ACTUAL_PORT=8081", 8081},
        {"ZORVI_ACTUAL_PORT=1", 1},
        {"ZORVI_ACTUAL_PORT=65535", 65535},
        {"ZORVI_ACTUAL_PORT=0008081", 8081},
        {"ZORVI_ACTUAL_PORT=0", std::nullopt},
        {"ZORVI_ACTUAL_PORT=65536", std::nullopt},
        {"ZORVI_ACTUAL_PORT=99999999999999999999", std::nullopt},
        {"ZORVI_ACTUAL_PORT= 8081", std::nullopt},
        {"ZORVI_ACTUAL_PORT=8081 ", std::nullopt},
        {"ZORVI_ACTUAL_PORT=", std::nullopt},
        {"ZORVI_ACTUAL_PORT=+80", std::nullopt},
        {" ZORVI_ACTUAL_PORT=8081", std::nullopt},
        {"zorvi_actual_port=8081", std::nullopt},
        {"port 8081", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_port_announcement(c.line), c.port) << c.line;
    }
}

// Bearer matches in any case and hides the text up to the next whitespace, leaving the gap, even a
// full-width space, as it was. A /bot path needs digits, a colon and a non-empty token, and the
// mask stops at a slash, question mark or hash. The temporary password label hides the whole rest
// of the line, since the password's end cannot be told.
TEST(MaskSecrets, ReplacesOnlyTheSecretParts) {
    // Named keys keep their name, separator and quotes. A quoted value is hidden up to its closing
    // quote, spaces included. Near misses stay: max_tokens and passwords are different words,
    // token: has no value, sk-learn is too short, and the sk- in task- is not at the start of a
    // word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain line", "plain line"},
        {"Authorization: Bearer abc.def-123 sent to server",
         "Authorization: Bearer [已遮蔽] sent to server"},
        {"Bearer    tok\tnext", "Bearer    [已遮蔽]\tnext"},
        {"ends with Bearer ", "ends with Bearer "},
        {"Bearer\u3000全形token after", "Bearer\u3000[已遮蔽] after"},
        {"Bearer \u3000tok", "Bearer \u3000[已遮蔽]"},
        {"bearer lowercase token", "bearer [已遮蔽] token"},
        {"auth: BEARER\tabc next", "auth: BEARER\t[已遮蔽] next"},
        {"the bearer", "the bearer"},
        {"GET https://api.telegram.org/bot12345:AAH-xyz/sendMessage",
         "GET https://api.telegram.org/bot[已遮蔽]/sendMessage"},
        {"url /bot99:tok?x=1 and /bot7:t#f", "url /bot[已遮蔽]?x=1 and /bot[已遮蔽]#f"},
        {"/bot:token stays", "/bot:token stays"},
        {"/bot123: nothing after colon", "/bot123: nothing after colon"},
        {"/bot123:", "/bot123:"},
        {"/botabc:def", "/botabc:def"},
        {"管理員 臨時密碼： s3cret 請妥善保存", "管理員 臨時密碼：[已遮蔽]"},
        {"admin 臨時密碼:hunter2", "admin 臨時密碼:[已遮蔽]"},
        {"臨時密碼：a 臨時密碼:b", "臨時密碼：[已遮蔽]"},
        {"Bearer tok 臨時密碼: pw", "Bearer [已遮蔽] 臨時密碼:[已遮蔽]"},
        {"GET /v1?api_key=abc123&page=2", "GET /v1?api_key=[已遮蔽]&page=2"},
        {"OPENAI_API_KEY=sk-x user=me", "OPENAI_API_KEY=[已遮蔽] user=me"},
        {"db password: hunter2 ok", "db password: [已遮蔽] ok"},
        {"Password:hunter2", "Password:[已遮蔽]"},
        {R"({"access_token": "a b", "n": 1})", R"({"access_token": "[已遮蔽]", "n": 1})"},
        {"client_secret = 's3' done", "client_secret = '[已遮蔽]' done"},
        {"key sk-proj-abcdefghijklmnop1234 used", "key [已遮蔽] used"},
        {"sk-learn and task-abcdefghijklmnopqrstu stay",
         "sk-learn and task-abcdefghijklmnopqrstu stay"},
        {"max_tokens=100 passwords: 3 token:", "max_tokens=100 passwords: 3 token:"},
    };
    for (const auto& [line, masked] : cases) {
        EXPECT_EQ(mask_secrets(line), masked) << line;
    }
}

// The known token is hidden even inside a longer word, as in x...y, where no surrounding text
// marks it as secret.
TEST(MaskSecrets, TheInstanceTokenIsMaskedWherever) {
    const std::string token(64, 'a');
    EXPECT_EQ(mask_secrets("got " + token + " and x" + token + "y", token),
              "got [已遮蔽] and x[已遮蔽]y");
    EXPECT_EQ(mask_secrets("nothing here", token), "nothing here");
}

TEST(LineRelay, CutsLongLinesAndGivesTheRoomBack) {
    std::vector<std::string> lines;
    // The view passed to the callback is copied into a string here, so the results do not depend
    // on the relay's buffer.
    LineRelay relay([&](std::string_view line) { lines.emplace_back(line); }, 16);
    // A line of 100 bytes arriving in pieces, one that ends in the middle of a
    // three-byte character at the limit, and short ones around them.
    relay.feed("short\r\n");
    for (int i = 0; i < 10; ++i) relay.feed("0123456789");
    // Checked before the newline arrives: 100 bytes went in, yet no more than the 16 byte limit
    // may be held.
    EXPECT_LE(relay.pending(), 16U);
    // The 15 ASCII bytes leave room for one more, but the next character needs three. It is
    // dropped whole, so the cut line holds 15 bytes and remains valid UTF-8.
    relay.feed("\nnext\n0123456789abcde\xE4\xB8\xAD tail\nlast");
    // "last" has no newline, so it is delivered only by finish.
    relay.finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"short", "0123456789012345…[已截斷]", "next",
                                               "0123456789abcde…[已截斷]", "last"}));
    EXPECT_LE(relay.capacity(), 32U);
}

// A stray byte becomes one replacement character, and a three-byte surrogate encoding becomes
// three. Valid text passes unchanged, so a port announcement that follows bad bytes still has its
// exact shape.
TEST(LineRelay, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::vector<std::string> lines;
    LineRelay relay([&](std::string_view line) { lines.emplace_back(line); });
    // A hex escape swallows every hex digit after it, so the space before b is also what ends
    // \xFF. Each line ends in a newline, so finish is not needed.
    relay.feed("a\xFF b\n\xC3\xA9 ok\n\xED\xA0\x80\nZORVI_ACTUAL_PORT=1\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"a\uFFFD b", "\u00E9 ok", "\uFFFD\uFFFD\uFFFD",
                                               "ZORVI_ACTUAL_PORT=1"}));
}

TEST(InstanceToken, IsFreshLowercaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto token = generate_instance_token();
        ASSERT_TRUE(token.has_value());
        ASSERT_EQ(token->size(), 64U);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 20U);
}

// The fixed values pin both the digest and the length of 16 hex digits. The host compares this
// fingerprint with the one in the backend's health answer, so the two sides must compute it alike.
TEST(InstanceToken, FingerprintIsTheDigestPrefix) {
    EXPECT_EQ(instance_fingerprint(std::string(64, 'a')), "ffe054fe7ae0cb6d");
    EXPECT_EQ(
        instance_fingerprint("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
        "a8ae6e6ee929abea");
}

// Runs each test inside a temporary folder holding an empty res folder. The current folder belongs
// to the whole process, so it is saved first and put back afterwards, before m_dir is destroyed.
class ProgramResolution : public ::testing::Test {
  protected:
    void SetUp() override {
        m_cwd = std::filesystem::current_path();
        std::filesystem::create_directories(m_dir.path() / "res");
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override { std::filesystem::current_path(m_cwd); }

    TempDir m_dir;
    std::filesystem::path m_cwd;
};

// A wrong override is an error and not a reason to search on, so a mistyped path cannot start a
// different backend unnoticed.
TEST_F(ProgramResolution, OverrideMustExist) {
    ScopedEnv env("ZORVI_BACKEND_PATH", "/nonexistent/zorvi-backend");
    m_dir.write("main.py", "");  // would be found otherwise; the override wins
    const auto result = resolve_backend_program("res");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "ZORVI_BACKEND_PATH 指定的路徑不存在: /nonexistent/zorvi-backend");
}

// The file is empty: existence is enough to be chosen, and nothing checks here that it could run.
TEST_F(ProgramResolution, OverrideThatExistsIsTheExecutable) {
    const auto exe = m_dir.write("custom/backend-bin", "");
    ScopedEnv env("ZORVI_BACKEND_PATH", exe.string());
    const auto result = resolve_backend_program("res");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->mode, BackendProgram::Mode::Executable);
    EXPECT_EQ(result->path, exe);
}

// Both candidates exist, so only the search order decides. The path comes back relative, just as
// it was built from the resource folder.
TEST_F(ProgramResolution, PackagedExecutableBeatsDevelopmentScript) {
    ScopedEnv env("ZORVI_BACKEND_PATH", std::nullopt);
    m_dir.write("main.py", "");
    m_dir.write("res/binaries/Zorvi", "");
    const auto result = resolve_backend_program("res");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->mode, BackendProgram::Mode::Executable);
    EXPECT_EQ(result->path, std::filesystem::path("res/binaries/Zorvi"));
}

TEST_F(ProgramResolution, MainPyInCurrentDirectorySelectsDevelopmentMode) {
    ScopedEnv env("ZORVI_BACKEND_PATH", std::nullopt);
    m_dir.write("main.py", "");
    const auto result = resolve_backend_program("res");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->mode, BackendProgram::Mode::DevelopmentScript);
    EXPECT_EQ(result->path, std::filesystem::path("main.py"));
}

// An installed program (it has a backend folder of its own, empty here) is
// started from the home folder by a desktop launch: what lies there is never run.
TEST_F(ProgramResolution, InstalledProgramNeverRunsCodeFromTheCurrentFolder) {
    ScopedEnv env("ZORVI_BACKEND_PATH", std::nullopt);
    // The program's folder is not the current one.
    std::filesystem::create_directories(m_dir.path() / "lib" / "zorvi" / "backend");
    // Two decoys, at places that are searched when the resource folder has no backend folder.
    m_dir.write("main.py", "");
    m_dir.write("dist/Zorvi/Zorvi", "");
    const auto result = resolve_backend_program("lib/zorvi");
    ASSERT_FALSE(result.has_value()) << result->path;
    // Both current-folder candidates are gone from the list. The remaining relative ones miss the
    // decoys: lib/zorvi/../../../main.py lies one folder above the current one, and
    // lib/zorvi/../dist is lib/dist.
    EXPECT_EQ(result.error(), fmt::format("找不到後端執行檔。已搜尋:\n"
                                          "  - lib/zorvi/backend/Zorvi\n"
                                          "  - lib/zorvi/binaries/Zorvi\n"
                                          "  - lib/zorvi/../dist/Zorvi/Zorvi\n"
                                          "  - lib/zorvi/../../../main.py (dev python)\n"
                                          "  (已安裝的程式不在目前資料夾 {} 尋找後端)",
                                          std::filesystem::current_path().string()));
    // What it packages is found as before.
    m_dir.write("lib/zorvi/backend/Zorvi", "");
    // The same call now succeeds, so the earlier failure came from the missing file and not from
    // the folder layout.
    ASSERT_TRUE(resolve_backend_program("lib/zorvi").has_value());
    EXPECT_EQ(resolve_backend_program("lib/zorvi")->path,
              std::filesystem::path("lib/zorvi/backend/Zorvi"));
}

// With no res/backend folder this does not count as installed, so dist/Zorvi/Zorvi and main.py in
// the current folder are listed too. The text is compared exactly, so a change to the candidates
// or their order must be made here as well.
TEST_F(ProgramResolution, NothingFoundListsEverySearchedPath) {
    ScopedEnv env("ZORVI_BACKEND_PATH", std::nullopt);
    const auto result = resolve_backend_program("res");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "找不到後端執行檔。已搜尋:\n"
              "  - res/backend/Zorvi\n"
              "  - res/binaries/Zorvi\n"
              "  - res/../dist/Zorvi/Zorvi\n"
              "  - dist/Zorvi/Zorvi\n"
              "  - res/../../../main.py (dev python)\n"
              "  - main.py (dev python)");
}

}  // namespace
}  // namespace zorvi::sidecar
