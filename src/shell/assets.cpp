/*
 * Finds the embedded file for a request path, names its MIME type and expands its bytes. resolve
 * normalises the path and tries candidates through find, from the exact name to the fallback page.
 * The pointers returned lead into the caller's array and own nothing. mime_type_for and decompress
 * do not use the table.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace zorvi::shell {

namespace {
constexpr std::string_view kAssetsDir = "/assets/";
}  // namespace

const Asset* AssetTable::find(std::string_view path) const {
    // A linear scan, so the order of the array does not matter; of two entries with the same path
    // the first wins.
    auto it = std::ranges::find(m_assets, path, &Asset::path);
    return it == m_assets.end() ? nullptr : &*it;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
    std::string path(request_path);
    // Query and fragment never name a file.
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    // A request of only "?x=1" is empty after the cut and becomes "/" here.
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');

    // "/docs//" becomes "/docs"; the size test keeps the root's own slash.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();

    // The root skips this block, as it would otherwise look for "/" and "/.html".
    if (trimmed != "/") {
        if (const Asset* asset = find(trimmed)) return asset;
        // A missing script, stylesheet or image stays missing: the page in its
        // place would be run, or cached under the file's name.
        if (trimmed.starts_with(kAssetsDir)) return nullptr;
        if (const Asset* asset = find(trimmed + ".html")) return asset;
    }
    const std::string index = trimmed == "/" ? "/index.html" : trimmed + "/index.html";
    if (const Asset* asset = find(index)) return asset;
    return find("/index.html");
}

std::string_view mime_type_for(std::string_view path) {
    // The array size must equal the number of rows: a leftover empty row would match a path ending
    // in '.' and give it an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},       {"htm", "text/html"},
        {"js", "text/javascript"},   {"mjs", "text/javascript"},
        {"css", "text/css"},         {"json", "application/json"},
        {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},    {"png", "image/png"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},
        {"ico", "image/x-icon"},     {"woff", "font/woff"},
        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},         {"wasm", "application/wasm"},
        {"txt", "text/plain"},       {"mp3", "audio/mpeg"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(path.substr(dot + 1));
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : kTypes) {
        if (known == ext) return type;
    }
    return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
    std::string out(asset.original_size, '\0');
    // Holds the room available on entry and the bytes written on return.
    std::size_t out_size = out.size();
    const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                &out_size, reinterpret_cast<uint8_t*>(out.data()));
    // Data that expands to less than the stated size still decodes successfully, so the length is
    // compared as well.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) {
        return std::unexpected("corrupt asset " + std::string(asset.path));
    }
    return out;
}

}  // namespace zorvi::shell
