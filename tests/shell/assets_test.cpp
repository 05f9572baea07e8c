/*
 * Exercises asset lookup, decompression and MIME typing on data compressed in the test itself. The
 * Table helper owns the path and blob strings, and its asset records point into them, so a Table
 * must outlive the records and lookups made from it. Lookup tests compare the path of the asset
 * that was served, decompression tests compare bytes or expect an error, and the MIME test needs
 * no table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace zorvi::shell {
namespace {

// A table of real Brotli-compressed files, built the way the embedding tool does.
class Table {
  public:
    // The assertion returns from add before anything is pushed, so the three containers stay in
    // step when compression fails.
    void add(std::string path, const std::string& text) {
        std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
        // In and out value: the encoder reads it as the room available and overwrites it with the
        // bytes written, which the resize below then trims to.
        std::size_t size = out.size();
        ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          text.size(),
                                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data())));
        out.resize(size);
        m_paths.push_back(std::move(path));
        m_blobs.push_back(std::move(out));
        // The data pointer is taken only after the blob has moved into the deque, because a short
        // string keeps its characters inside the object and they change address with it.
        m_assets.push_back(
            {m_paths.back(),
             {reinterpret_cast<const unsigned char*>(m_blobs.back().data()), m_blobs.back().size()},
             text.size()});
    }
    AssetTable table() const { return AssetTable(m_assets); }
    std::vector<Asset>& assets() { return m_assets; }

  private:
    // A deque leaves references to its elements valid on push_back. A vector would move the
    // strings when it grows, and pointers into short ones would dangle.
    std::deque<std::string> m_paths;
    std::deque<std::string> m_blobs;
    std::vector<Asset> m_assets;
};

// Tracing "/docs": there is no such file and no /docs.html, so /docs/index.html is served.
// "/settings" misses all three and falls back to the root index. A query or fragment is dropped
// first, and a missing leading slash makes no difference.
TEST(AssetTable, LookupOrderFileThenHtmlThenIndexThenRootIndex) {
    Table t;
    t.add("/index.html", "root index");
    t.add("/orb.html", "orb page");
    t.add("/assets/main.js", "js");
    t.add("/docs/index.html", "docs index");
    t.add("/guide", "guide file");
    t.add("/guide.html", "guide page");
    const AssetTable table = t.table();

    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/assets/main.js", "/assets/main.js"},
        {"assets/main.js", "/assets/main.js"},
        {"/orb", "/orb.html"},
        {"/orb.html", "/orb.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/guide", "/guide"},  // the file itself wins over guide.html
        {"/settings", "/index.html"},
        {"/settings/deep/path", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/orb?x=1#y", "/orb.html"},
    };
    for (const auto& c : cases) {
        const Asset* asset = table.resolve(c.request);
        // Must stop the test here, since the next line dereferences the pointer.
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

// Below /assets/ only an exact file counts: "/assets/page" gives nothing although
// /assets/page.html is in the table. The slash belongs to the prefix, so "/assetsfoo" is an
// ordinary route and gets the root index.
TEST(AssetTable, MissingAssetIsNotFoundInsteadOfThePage) {
    Table t;
    t.add("/index.html", "root index");
    t.add("/assets/main.js", "js");
    t.add("/assets/page.html", "a page");
    const AssetTable table = t.table();
    for (const char* request :
         {"/assets/missing.js", "/assets/main.css?v=2", "/assets/deep/gone.png", "/assets/page"}) {
        EXPECT_EQ(table.resolve(request), nullptr) << request;
    }
    ASSERT_NE(table.resolve("/assets/main.js?v=2"), nullptr);
    EXPECT_EQ(table.resolve("/assets/main.js?v=2")->path, "/assets/main.js");
    EXPECT_EQ(table.resolve("/assetsfoo")->path, "/index.html");
}

TEST(AssetTable, NothingWithoutAnIndexPage) {
    Table t;
    t.add("/orb.html", "orb page");
    EXPECT_EQ(t.table().resolve("/settings"), nullptr);
    EXPECT_NE(t.table().resolve("/orb"), nullptr);
}

TEST(AssetTable, DecompressGivesTheOriginalBytes) {
    Table t;
    std::string big;
    // Comes to 98,890 bytes: 16 fixed bytes per line plus the digits of i. The three-byte
    // characters make a count of characters differ from the count of bytes that original_size
    // holds.
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " 意識體\n";
    t.add("/big.txt", big);
    t.add("/empty.txt", "");
    auto text = decompress(t.assets()[0]);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, big);
    // An empty original is a success with an empty string, which callers can tell apart from an
    // error.
    auto empty = decompress(t.assets()[1]);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
}

TEST(AssetTable, CorruptOrMisSizedDataIsAnError) {
    Table t;
    t.add("/a.txt", "hello hello hello");
    Asset wrong_size = t.assets()[0];
    // The text has 17 bytes and the copy claims 18, so intact compressed data is still refused
    // when the length disagrees.
    wrong_size.original_size += 1;
    EXPECT_FALSE(decompress(wrong_size).has_value());

    const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(decompress(Asset{"/junk", junk, 10}).has_value());
}

// The extension is matched without regard to case (.SVG) and only within the last path component:
// the dot in "/dir.v2/file" belongs to a folder. No extension or an unknown one gives
// application/octet-stream.
TEST(MimeType, FromExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/main.js", "text/javascript"},
        {"/assets/main.css", "text/css"},
        {"/manifest.json", "application/json"},
        {"/icon-192.png", "image/png"},
        {"/a/font.woff2", "font/woff2"},
        {"/logo.SVG", "image/svg+xml"},
        {"/worker.wasm", "application/wasm"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
        {"/file.unknownext", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zorvi::shell
