// Build step: turns a folder (the web interface's build output) into the program's table of
// embedded files, each Brotli-compressed, with its MIME type, laid out for a lookup by path of
// two hashes and one comparison (src/config/asset_hash.hpp).
//
//   qv_embed_assets <folder> <output.cpp> <namespace::function>
//
// The output defines `const quorvelle::app::AssetTable& function()`. It is rewritten only when
// its text changes, so that an unchanged folder rebuilds nothing.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_hash.hpp"

namespace fs = std::filesystem;
using quorvelle::app::asset_hash;

namespace {

struct File {
  std::string path;  // "/assets/index.js"
  std::string mime;
  std::string compressed;
  std::size_t size = 0;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string mime_for(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},         {".htm", "text/html"},           {".js", "text/javascript"},
      {".mjs", "text/javascript"},    {".css", "text/css"},            {".json", "application/json"},
      {".map", "application/json"},   {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},  {".txt", "text/plain"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},          {".webp", "image/webp"},         {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},                             {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".ttf", "font/ttf"},            {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},         {".ogg", "audio/ogg"},           {".oga", "audio/ogg"},
      {".wav", "audio/wav"},          {".weba", "audio/webm"},         {".webm", "video/webm"},
      {".mp4", "video/mp4"},
  };
  auto it = types.find(lower(p.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string compress(const std::string& data, const std::string& mime) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (mime.starts_with("font/")) mode = BROTLI_MODE_FONT;
  else if (mime.starts_with("text/") || mime.find("json") != std::string::npos || mime == "image/svg+xml")
    mode = BROTLI_MODE_TEXT;
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli could not compress a file");
  out.resize(n);
  return out;
}

// Hash and displace: the largest buckets first, each with the first displacement that sends all
// its paths to free slots.
std::vector<std::uint32_t> lay_out(std::vector<File>& files) {
  const std::size_t n = files.size();
  std::vector<std::uint32_t> displacements(n, 0);
  if (n == 0) return displacements;
  std::vector<std::vector<std::size_t>> buckets(n);
  for (std::size_t i = 0; i < n; ++i) buckets[asset_hash(0, files[i].path) % n].push_back(i);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<long> slot_of(n, -1);
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    for (std::uint32_t d = 1;; ++d) {
      if (d == 0) throw std::runtime_error("no displacement found");
      std::vector<std::size_t> slots;
      bool ok = true;
      for (std::size_t f : buckets[b]) {
        std::size_t s = asset_hash(d, files[f].path) % n;
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        slot_of[buckets[b][k]] = static_cast<long>(slots[k]);
      }
      displacements[b] = d;
      break;
    }
  }
  std::vector<File> placed(n);
  for (std::size_t i = 0; i < n; ++i) placed[static_cast<std::size_t>(slot_of[i])] = std::move(files[i]);
  files = std::move(placed);
  return displacements;
}

void write_literal(std::ostream& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  out << "    \"";
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col == 40) {
      out << "\"\n    \"";
      col = 0;
    }
    out << "\\x" << hex[c >> 4] << hex[c & 15];
    ++col;
  }
  out << "\"";
}

std::string literal_of(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qv_embed_assets <folder> <output.cpp> <namespace::function>\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::string function = argv[3];
    std::string ns, name = function;
    if (auto sep = function.rfind("::"); sep != std::string::npos) {
      ns = function.substr(0, sep);
      name = function.substr(sep + 2);
    }

    std::vector<File> files;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
      File f;
      f.path = "/" + fs::relative(p, root).generic_string();
      f.mime = mime_for(p);
      f.size = data.size();
      f.compressed = compress(data, f.mime);
      files.push_back(std::move(f));
    }
    auto displacements = lay_out(files);

    std::ostringstream out;
    out << "// Generated by qv_embed_assets from " << root.generic_string() << "; do not edit.\n"
        << "#include \"config/assets.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "// " << files[i].path << "\nconstexpr char data" << i << "[] =\n";
      write_literal(out, files[i].compressed);
      out << ";\n\n";
    }
    out << "constexpr quorvelle::app::EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
      out << "    {" << literal_of(files[i].path) << ", " << literal_of(files[i].mime) << ", {data" << i << ", "
          << files[i].compressed.size() << "}, " << files[i].size << "},\n";
    if (files.empty()) out << "    {\"\", \"\", {}, 0},\n";
    out << "};\n\nconstexpr std::uint32_t displacements[] = {";
    for (auto d : displacements) out << d << ", ";
    if (displacements.empty()) out << "0";
    out << "};\n\n}  // namespace\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "const quorvelle::app::AssetTable& " << name << "() {\n"
        << "  static const quorvelle::app::AssetTable table{std::span(files, " << files.size()
        << "), std::span(displacements, " << displacements.size() << ")};\n"
        << "  return table;\n}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";

    std::string text = out.str();
    fs::path target = argv[2];
    {
      std::ifstream old(target, std::ios::binary);
      std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
      if (previous == text) return 0;
    }
    fs::create_directories(target.parent_path());
    fs::path tmp = target;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o << text;
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, target);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qv_embed_assets: " << e.what() << "\n";
    return 1;
  }
}
