// corvu-render-icons DIR SIZE...
// Writes the product mark as DIR/<SIZE>x<SIZE>/apps/corvu-os.png for each size: the hicolor icons
// the install puts where the desktop looks for the program's icon.
#include <png.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/icon_mark.h"

namespace {

// libpng reports its failures by jumping back to the setjmp; nothing here is changed after it.
bool encode(png_structp png, png_infop info, std::FILE* f, const std::uint8_t* rgba, int size) {
  // The default error handler of libpng jumps here, so this has to be set before the first call
  // that can fail. Arriving by a jump returns false and leaves the cleanup to write_png.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are size * 4 bytes with no padding, so row 2 of a 48-pixel icon starts at byte 384.
  for (int y = 0; y < size; ++y) png_write_row(png, rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(size) * 4);
  png_write_end(png, nullptr);
  return true;
}

// Written whole beside its place, then renamed over it.
bool write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, int size) {
  // In the same folder as the target, so the rename stays within one file system and replaces an
  // older icon in one step.
  const auto tmp = std::filesystem::path(path).concat(".tmp");
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "corvu-render-icons: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The chain stops at the first null, so encode runs only with both structs made.
  bool ok = png && info && encode(png, info, f, rgba.data(), size);
  png_destroy_write_struct(&png, &info);
  // fclose stands first so that the file is closed even after a failed encode. Its result counts
  // because buffered bytes may fail to reach the disk only at this point.
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::fprintf(stderr, "corvu-render-icons: cannot write %s\n", path.c_str());
    // Reusing ec drops a failure to remove; the outcome is already settled.
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvu-render-icons DIR SIZE...\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view text = argv[i];
    int size = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), size);
    // The end check refuses trailing text: "48px" parses as 48 but stops at the p. Sizes are
    // handled in turn, so a bad third size leaves the first two icons written.
    if (err != std::errc{} || end != text.data() + text.size() || size < 1 || size > 1024) {
      std::fprintf(stderr, "corvu-render-icons: %s is not a size from 1 to 1024\n", argv[i]);
      return 2;
    }
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    std::error_code ec;
    std::filesystem::create_directories(dir / name / "apps", ec);
    if (ec) {
      std::fprintf(stderr, "corvu-render-icons: cannot make %s: %s\n", (dir / name / "apps").c_str(), ec.message().c_str());
      return 1;
    }
    if (!write_png(dir / name / "apps" / "corvu-os.png", corvu::config::render_mark(size), size)) return 1;
  }
  return 0;
}
