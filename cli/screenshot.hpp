// Screenshots of what a program shows: the pictures of its visual parts (the OLED panel, the LED chain),
// stacked top to bottom in one image in the manifest's order, written as PNG. Taken at the end of a run
// (`--screenshot FILE`) or at a scenario step (`take-screenshot`), which may also compare the picture with
// a PNG taken before. The live view of an interactive run draws the same parts as terminal lines.
#pragma once

#include <string>
#include <vector>

#include "cli/output_file.hpp"
#include "cli/session.hpp"
#include "parts/visual.hpp"

namespace vboard {

// The parts of the session that a person looks at, in the manifest's order; with `id`, only that one.
// UsageError for an id that is no visual part of the program.
std::vector<const vb::Visual*> visual_parts(const Session& session, const std::string& id = "");

// The pictures one under the other, each centred, on a dark background with a gap between them.
vb::Picture stack_pictures(const std::vector<vb::Picture>& pictures);

// What the session's visual parts (or the one named) show now, in one picture.
vb::Picture screenshot(const Session& session, const std::string& id = "");

// `picture` as the bytes of an 8-bit RGB PNG file.
std::string png_bytes(const vb::Picture& picture);
// Writes `picture` as a PNG into `file` and puts it in place; UsageError naming the file and the cause
// when it cannot (the file that was there stays as it was).
void write_png(OutputFile& file, const vb::Picture& picture);
void write_png(const std::string& path, const vb::Picture& picture);
// Reads an RGB or RGBA PNG (any depth libpng converts to 8-bit RGB); UsageError naming the file when it
// cannot.
vb::Picture read_png(const std::string& path);

// Where two pictures differ first, as a sentence ("" when they are the same): their sizes, or the first
// pixel that differs with both colours.
std::string picture_difference(const vb::Picture& seen, const vb::Picture& expected);

// The live view's lines of every visual part, in the manifest's order, each part's under its id.
std::vector<std::string> live_view(const Session& session, bool colour);

}  // namespace vboard
