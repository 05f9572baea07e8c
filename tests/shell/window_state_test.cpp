/*
 * Saves window geometries to a JSON file, loads them back, and feeds the parser damaged or
 * out-of-range text. Bad input never raises an error: an unreadable whole gives an empty map, and
 * a bad entry is dropped while its neighbours stay. Only saving reports failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/window_state.hpp"

namespace zorvi::shell {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() {
    // mkdtemp writes the final name into this array, so it must be writable. The returned path
    // copies it before the array goes away.
    char pattern[] = "/tmp/zorvi-window-state-XXXXXX";
    return fs::path(mkdtemp(pattern));
}

TEST(WindowState, RoundTripThroughTheFile) {
    const fs::path dir = temp_dir();
    // The nested folder does not exist yet; saving has to create it.
    const fs::path file = dir / "nested" / ".window-state.json";
    WindowStates states{
        {"main", {.x = -20, .y = 40, .width = 1000, .height = 700, .maximized = true}}};
    ASSERT_TRUE(save_window_states(file, states));
    EXPECT_EQ(load_window_states(file), states);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    // The second save goes over an existing file, which must be replaced with the new content.
    states["main"].maximized = false;
    states["main"].width = 900;
    ASSERT_TRUE(save_window_states(file, states));
    EXPECT_EQ(load_window_states(file).at("main").width, 900);
    fs::remove_all(dir);
}

TEST(WindowState, MalformedInputIsIgnored) {
    EXPECT_TRUE(parse_window_states("").empty());
    EXPECT_TRUE(parse_window_states("not json").empty());
    EXPECT_TRUE(parse_window_states("[1,2]").empty());
    const auto states = parse_window_states(R"({
        "main": {"x": 1, "y": 2, "width": 800, "height": 600},
        "bad-size": {"x": 1, "y": 2, "width": 0, "height": 600},
        "bad-type": {"x": "1", "y": 2, "width": 800, "height": 600},
        "not-object": 5
    })");
    ASSERT_EQ(states.size(), 1u);
    const WindowGeometry& main = states.at("main");
    // The extra parentheses keep the macro from splitting the initializer at its commas. Fields
    // absent from the JSON keep their defaults.
    EXPECT_EQ(main, (WindowGeometry{.x = 1, .y = 2, .width = 800, .height = 600}));
    EXPECT_TRUE(main.decorated);
}

// Cut to 32 bits, 4294967297 would become 1 and -4294967294 would become 2, both plausible
// positions. 40000 fits an int but lies beyond the 32767 limit, and a fractional width is refused
// rather than rounded.
TEST(WindowState, NumbersBeyondAScreenAreIgnoredNotWrapped) {
    const char* entries[] = {
        // 2^32 + 800 would wrap to 800.
        R"({"x": 1, "y": 2, "width": 4294968096, "height": 600})",
        R"({"x": 4294967297, "y": 2, "width": 800, "height": 600})",
        R"({"x": 1, "y": -4294967294, "width": 800, "height": 600})",
        R"({"x": 1, "y": 2, "width": 800, "height": 18446744073709551615})",
        R"({"x": 1, "y": 2, "width": 800, "height": -600})",
        R"({"x": 40000, "y": 2, "width": 800, "height": 600})",
        R"({"x": 1, "y": 2, "width": 800.5, "height": 600})",
    };
    for (const char* entry : entries) {
        EXPECT_TRUE(parse_window_states(std::string(R"({"main": )") + entry + "}").empty())
            << entry;
    }
    // The limits themselves are accepted: 32767 either way for a position, and from 1 to 32767 for
    // a size.
    const auto edge =
        parse_window_states(R"({"main": {"x": -32767, "y": 32767, "width": 32767, "height": 1}})");
    EXPECT_EQ(edge.at("main"),
              (WindowGeometry{.x = -32767, .y = 32767, .width = 32767, .height = 1}));
}

TEST(WindowState, MissingFileGivesNothingAndUnwritablePlaceFails) {
    EXPECT_TRUE(load_window_states("/nonexistent/zorvi/state.json").empty());
    const fs::path dir = temp_dir();
    std::ofstream(dir / "file") << "x";
    // A regular file where the folder should be.
    EXPECT_FALSE(
        save_window_states(dir / "file" / "state.json", {{"main", {.width = 1, .height = 1}}}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorvi::shell
