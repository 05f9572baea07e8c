// The interface's files as compiled into the executable, and how a request
// path finds one of them.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::shell {

// One stored file: Brotli-compressed bytes plus the size they expand to (the
// one-shot decoder needs it).
struct Asset {
    std::string_view path;  // absolute, e.g. "/assets/main.js"
    std::span<const unsigned char> compressed;
    std::size_t original_size = 0;
};

class AssetTable {
  public:
    // `assets` must outlive the table; it need not be sorted.
    explicit AssetTable(std::span<const Asset> assets) : m_assets(assets) {}

    // The file stored under exactly this path.
    [[nodiscard]] const Asset* find(std::string_view path) const;

    // Lookup for a request: the file itself, else `P.html`, else `P/index.html`,
    // else `/index.html`, so every unknown path loads the single-page interface.
    // Under `/assets/` only the file itself: a missing asset is null (not found).
    // Null also when the table has no `/index.html`.
    [[nodiscard]] const Asset* resolve(std::string_view request_path) const;

    [[nodiscard]] std::size_t size() const { return m_assets.size(); }

  private:
    std::span<const Asset> m_assets;
};

// The MIME type for a path's extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

// The original bytes of a stored file.
std::expected<std::string, std::string> decompress(const Asset& asset);

}  // namespace zorvi::shell
