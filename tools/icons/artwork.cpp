/*
 * Draws the icon with cairo and hands it back as plain RGBA bytes. render_icon checks the size,
 * scales a fixed 256-unit grid to the pixel canvas, fills the tile, strokes the trace over it and
 * then has unpremultiply_into convert cairo's pixels. The scaling must come before the drawing,
 * and the flush before the pixels are read.
 */
#include "artwork.hpp"

#include <cairo.h>

#include <array>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace morvane::icons {
namespace {

// The lengths and points below are in grid units. At 32 pixels the scale is 0.125, so the radius
// of 56 becomes 7 pixels and the stroke of 14 becomes 1.75.
constexpr double grid = 256.0;
constexpr double corner_radius = 56.0;
constexpr double stroke_width = 14.0;
constexpr double tile_red = 2.0 / 255.0;
constexpr double tile_green = 119.0 / 255.0;
constexpr double tile_blue = 182.0 / 255.0;

struct Point {
  double x;
  double y;
};

// A flat lead-in, a dip, a peak, back to the middle line and a flat lead-out.
constexpr std::array<Point, 6> trace = {
    {{48, 128}, {80, 128}, {100, 184}, {140, 72}, {160, 128}, {208, 128}}};

// Draws only the corners: cairo_arc joins the current point to the start of the next arc with a
// straight line, which gives the sides. The new sub-path keeps the first arc from being joined to
// an earlier point.
void rounded_square(cairo_t *cr, double side, double radius) {
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - radius, radius, radius, -quarter, 0);
  cairo_arc(cr, side - radius, side - radius, radius, 0, quarter);
  cairo_arc(cr, radius, side - radius, radius, quarter, 2 * quarter);
  cairo_arc(cr, radius, radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(cr);
}

// Cairo keeps ARGB32 pixels as native-endian 32-bit words with premultiplied
// colour; PNG wants straight RGBA bytes.
void unpremultiply_into(cairo_surface_t *surface, Image &image) {
  const unsigned char *data = cairo_image_surface_get_data(surface);
  // Cairo may pad rows, so the row start is computed from the stride and not from the width.
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  unsigned char *out = image.rgba.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, data + y * stride + x * 4, sizeof word);
      const std::uint32_t a = word >> 24;
      auto straight = [a](std::uint32_t premultiplied) {
        if (a == 0)
          return 0u;
        // Adding a / 2 rounds to the nearest value: with alpha 128, a stored 64 gives (16320 + 64)
        // / 128 = 128.
        const std::uint32_t value = (premultiplied * 255 + a / 2) / a;
        return value > 255 ? 255u : value;
      };
      *out++ = static_cast<unsigned char>(straight((word >> 16) & 0xff));
      *out++ = static_cast<unsigned char>(straight((word >> 8) & 0xff));
      *out++ = static_cast<unsigned char>(straight(word & 0xff));
      *out++ = static_cast<unsigned char>(a);
    }
  }
}

} // namespace

Image render_icon(std::uint32_t size) {
  if (size == 0 || size > 4096)
    throw std::invalid_argument("icon size must be 1 to 4096");
  const int side = static_cast<int>(size);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                             cairo_destroy);
  cairo_t *cr = context.get();
  // cairo_create reports failure through the context's status, and a surface that could not be
  // made shows up here too.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo: no context");

  // A new image surface is cleared to transparent: the canvas.
  cairo_scale(cr, size / grid, size / grid);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  rounded_square(cr, grid, corner_radius);
  cairo_set_source_rgb(cr, tile_red, tile_green, tile_blue);
  cairo_fill(cr);

  cairo_move_to(cr, trace.front().x, trace.front().y);
  for (std::size_t i = 1; i < trace.size(); ++i)
    cairo_line_to(cr, trace[i].x, trace[i].y);
  cairo_set_line_width(cr, stroke_width);
  // Round caps reach half the stroke width past the end points, so the trace spans x 41 to 215 on
  // the grid.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_stroke(cr);

  // Finishes pending drawing so that the pixel memory read below is up to date.
  cairo_surface_flush(surface.get());
  // A cairo error sticks to the context, so one check covers the drawing calls above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo: drawing failed");

  Image image;
  image.width = size;
  image.height = size;
  unpremultiply_into(surface.get(), image);
  return image;
}

} // namespace morvane::icons
