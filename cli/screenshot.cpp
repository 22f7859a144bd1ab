/*
 * Turns the pictures of a session's visual parts into one image and carries such images to and
 * from PNG with libpng's simplified API. screenshot() collects the parts through visual_parts(),
 * asks each for its picture and hands them to stack_pictures(); png_bytes() encodes a picture and
 * write_png() commits the bytes through an OutputFile. read_png() brings a PNG back as packed
 * 0xRRGGBB pixels, the form picture_difference() compares. No state is kept between calls, and
 * failures detected here are thrown as UsageError.
 */
#include "cli/screenshot.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {

constexpr std::uint32_t kBackground = 0x101114;
constexpr int kGap = 8;

// Pixels along one side. It bounds what read_png() allocates: at the limit the RGB buffer takes
// 8192 x 8192 x 3 = 201326592 bytes.
constexpr png_uint_32 kLargestSide = 8192;

std::string colour_text(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

}  // namespace

std::vector<const vb::Visual*> visual_parts(const Session& session, const std::string& id) {
  std::vector<const vb::Visual*> out;
  // Gathers every visual part, matching or not, so that the error for an unknown id can list the
  // ones there are.
  std::string names;
  for (const auto* part : session.parts()) {
    const vb::Visual* visual = part->visual();
    if (visual == nullptr) continue;
    names += (names.empty() ? "" : ", ") + part->id();
    if (id.empty() || part->id() == id) out.push_back(visual);
  }
  const std::string program = session.manifest().name;
  if (out.empty() && id.empty()) throw UsageError("program '" + program + "' has no part to take a picture of");
  if (out.empty()) {
    throw UsageError("no part '" + id + "' to take a picture of in " + program +
                     (names.empty() ? " (it has none)" : " (" + names + ")"));
  }
  return out;
}

vb::Picture stack_pictures(const std::vector<vb::Picture>& pictures) {
  int width = 0;
  int height = 0;
  for (const auto& p : pictures) {
    width = std::max(width, p.width);
    height += p.height;
  }
  // A single picture keeps its own size with no border. Several get a gap on each side and n + 1
  // gaps down: two of 128x64 make 128 + 16 = 144 wide and 64 + 64 + 24 = 152 high.
  if (pictures.size() > 1) {
    width += 2 * kGap;
    height += kGap * static_cast<int>(pictures.size() + 1);
  }
  vb::Picture out(width, height, kBackground);
  int y = pictures.size() > 1 ? kGap : 0;
  for (const auto& p : pictures) {
    // Integer division leaves the spare pixel of an odd difference on the right.
    const int x0 = (width - p.width) / 2;
    for (int py = 0; py < p.height; ++py) {
      for (int px = 0; px < p.width; ++px) out.at(x0 + px, y + py) = p.at(px, py);
    }
    y += p.height + kGap;
  }
  return out;
}

vb::Picture screenshot(const Session& session, const std::string& id) {
  std::vector<vb::Picture> pictures;
  for (const auto* v : visual_parts(session, id)) pictures.push_back(v->picture());
  return stack_pictures(pictures);
}

std::string png_bytes(const vb::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) throw UsageError("nothing to write: an empty picture");
  // Rows lie back to back with no padding, which is what the row stride of 0 passed to libpng
  // below means. Each cast to png_byte keeps the low 8 bits of the shifted pixel, so 0x123456
  // becomes 12, 34, 56.
  std::vector<png_byte> rgb(picture.pixels.size() * 3);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    rgb[i * 3] = static_cast<png_byte>(picture.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<png_byte>(picture.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<png_byte>(picture.pixels[i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  // Measured first, then written into a buffer of that size.
  png_alloc_size_t size = 0;
  std::string out;
  int ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  if (ok != 0) {
    out.resize(size);
    ok = png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    // The second call sets size to the bytes it wrote, so the string is cut to exactly that.
    out.resize(size);
  }
  const std::string problem = image.message;
  png_image_free(&image);
  if (ok == 0) throw UsageError("cannot make a PNG of the picture: " + problem);
  return out;
}

void write_png(OutputFile& file, const vb::Picture& picture) {
  // If the encoding throws, commit() is never reached.
  file.stream() << png_bytes(picture);
  if (const int error = file.commit(); error != 0) throw UsageError(file.failure(error));
}

void write_png(const std::string& path, const vb::Picture& picture) {
  OutputFile file("screenshot", path);
  write_png(file, picture);
}

vb::Picture read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads only the header, so the dimensions can be checked before any pixel memory is taken.
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    const std::string problem = image.message;
    png_image_free(&image);
    throw UsageError("cannot read picture '" + path + "': " + problem);
  }
  // Pictures far larger than any part's are refused rather than allocated.
  if (image.width == 0 || image.height == 0 || image.width > kLargestSide || image.height > kLargestSide) {
    png_image_free(&image);
    throw UsageError("cannot read picture '" + path + "': " + std::to_string(image.width) + "x" +
                     std::to_string(image.height) + " is no picture of a part");
  }
  // Must be set after the header is read, which fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it. As no background is given when the pixels are read,
  // libpng blends transparent ones onto what the buffer holds: zeros, so black.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    const std::string problem = image.message;
    png_image_free(&image);
    throw UsageError("cannot read picture '" + path + "': " + problem);
  }
  vb::Picture picture(static_cast<int>(image.width), static_cast<int>(image.height));
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint32_t>(rgb[i * 3]) << 16 | static_cast<std::uint32_t>(rgb[i * 3 + 1]) << 8 |
                        rgb[i * 3 + 2];
  }
  return picture;
}

std::string picture_difference(const vb::Picture& seen, const vb::Picture& expected) {
  // Sizes must agree before the loops below, which index both pictures with the same coordinates.
  // The scan goes row by row, so the difference reported is the topmost one, and the leftmost in
  // its row.
  if (seen.width != expected.width || seen.height != expected.height) {
    return "the picture is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  for (int y = 0; y < seen.height; ++y) {
    for (int x = 0; x < seen.width; ++x) {
      if (seen.at(x, y) != expected.at(x, y)) {
        return "the picture differs first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
               colour_text(seen.at(x, y)) + ", expected " + colour_text(expected.at(x, y));
      }
    }
  }
  return {};
}

std::vector<std::string> live_view(const Session& session, bool colour) {
  std::vector<std::string> lines;
  for (const auto* part : session.parts()) {
    const vb::Visual* visual = part->visual();
    if (visual == nullptr) continue;
    lines.push_back(part->id() + ":");
    for (auto& l : visual->live_lines(colour)) lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace vboard
