// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/country_flags.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string>
#include <utility>

namespace zentu {

namespace {

// Draws simplified country flags from rectangles, ellipses and polygons and finds them by
// two-letter code. The small helpers each give one shape or a list of shapes, and makeFlags
// combines them into one table, built at the first lookup and only read after that. A list is in
// painting order: later shapes lie on top of earlier ones, and many flags rely on this for rings,
// crescents and borders. Coordinates start at the top left, with y growing downwards.
constexpr double kW = FlagDrawing::kWidth;
// Many shapes below use literal coordinates around the centre (15, 10), while bands and crosses
// are computed from kW and kH. Changing the canvas size would therefore move the bands away from
// the emblems placed on them.
constexpr double kH = FlagDrawing::kHeight;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

using Shapes = std::vector<FlagShape>;

// Takes a corner and a size but stores two opposite corners: rect(13, 4, 4, 12) becomes (13, 4)
// and (17, 16).
FlagShape rect(double x, double y, double w, double h, std::uint32_t rgb) {
  return {FlagShape::Kind::rect, rgb, {{x, y}, {x + w, y + h}}};
}

// An ellipse is kept as the corners of its bounding box, not as centre and radius: disc(15, 10, 6)
// becomes (9, 4) and (21, 16).
FlagShape disc(double cx, double cy, double r, std::uint32_t rgb) {
  return {FlagShape::Kind::ellipse, rgb, {{cx - r, cy - r}, {cx + r, cy + r}}};
}

// The corners are given in order round the outline, and the first is not repeated at the end.
FlagShape polygon(std::initializer_list<FlagPoint> points, std::uint32_t rgb) { return {FlagShape::Kind::polygon, rgb, points}; }

// A five-pointed star; `turn` rotates it from point-up, in degrees clockwise.
FlagShape star(double cx, double cy, double r, std::uint32_t rgb, double turn = 0) {
  FlagShape shape{FlagShape::Kind::polygon, rgb, {}};
  for (int i = 0; i < 10; ++i) {
    // Even steps are the tips at the full radius, odd steps the notches between them; a star of
    // radius 5 has its notches 1.91 from the centre.
    const double radius = i % 2 == 0 ? r : r * 0.382;
    // Ten steps of 36 degrees make the full circle. Taking off 90 puts the first tip straight
    // above the centre, as y grows downwards; a turn of -90 makes that tip point left, towards the
    // hoist.
    const double angle = (turn + i * 36.0 - 90.0) * std::numbers::pi / 180.0;
    shape.points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
  }
  return shape;
}

// The upper (or lower) half of a disc.
FlagShape halfDisc(double cx, double cy, double r, bool upper, std::uint32_t rgb) {
  FlagShape shape{FlagShape::Kind::polygon, rgb, {}};
  // The 25 points run along the arc from the right end to the left one, and closing the polygon
  // draws the straight edge. For a centre of (15, 10) and radius 5 the upper half goes from (20,
  // 10) over (15, 5) to (10, 10).
  for (int i = 0; i <= 24; ++i) {
    const double angle = std::numbers::pi * i / 24.0;
    shape.points.push_back({cx + r * std::cos(angle), cy + (upper ? -1 : 1) * r * std::sin(angle)});
  }
  return shape;
}

// Bands across the flag, top to bottom (or hoist to fly), each as wide as its weight says.
Shapes bands(bool horizontal, std::initializer_list<std::pair<std::uint32_t, double>> weighted) {
  // Weights count only in relation to their sum: 1, 2, 1 gives a quarter, a half and a quarter of
  // the flag, just as 2, 4, 2 would.
  double total = 0;
  for (const auto& band : weighted) total += band.second;
  Shapes shapes;
  double at = 0;
  for (const auto& [rgb, weight] : weighted) {
    const double size = (horizontal ? kH : kW) * weight / total;
    shapes.push_back(horizontal ? rect(0, at, kW, size, rgb) : rect(at, 0, size, kH, rgb));
    at += size;
  }
  return shapes;
}

// Equal bands of the given colours.
Shapes equalBands(bool horizontal, std::initializer_list<std::uint32_t> colours) {
  Shapes shapes;
  const double size = (horizontal ? kH : kW) / static_cast<double>(colours.size());
  double at = 0;
  for (const std::uint32_t rgb : colours) {
    shapes.push_back(horizontal ? rect(0, at, kW, size, rgb) : rect(at, 0, size, kH, rgb));
    at += size;
  }
  return shapes;
}

// The first colour is the top band.
Shapes rows(std::initializer_list<std::uint32_t> colours) { return equalBands(true, colours); }

// The first colour is the band at the hoist, on the left.
Shapes columns(std::initializer_list<std::uint32_t> colours) { return equalBands(false, colours); }

// `count` stripes alternating between two colours, the first on top.
Shapes alternating(int count, std::uint32_t first, std::uint32_t second) {
  Shapes shapes;
  // Each top edge is computed from the stripe's number rather than by adding up heights, so
  // rounding does not accumulate. An odd count begins and ends with the first colour: 13 stripes
  // are 7 of the first and 6 of the second.
  for (int i = 0; i < count; ++i) shapes.push_back(rect(0, kH * i / count, kW, kH / count, i % 2 == 0 ? first : second));
  return shapes;
}

// A cross whose upright stands towards the hoist, as in the Nordic flags; a second colour
// draws a narrower cross inside the first.
Shapes nordic(std::uint32_t field, std::uint32_t cross, std::optional<std::uint32_t> inner = std::nullopt) {
  Shapes shapes{rect(0, 0, kW, kH, field)};
  const double centreX = 9.5;
  const double centreY = kH / 2;
  // The outer cross is wider when it has to frame an inner one: 5 against 2.5 leaves a border of
  // 1.25 on each side.
  const double outer = inner ? 5.0 : 3.0;
  shapes.push_back(rect(centreX - outer / 2, 0, outer, kH, cross));
  shapes.push_back(rect(0, centreY - outer / 2, kW, outer, cross));
  if (inner) {
    constexpr double kInner = 2.5;
    // Both inner bars come after both outer ones; otherwise an outer bar would cut through the
    // inner cross where they meet.
    shapes.push_back(rect(centreX - kInner / 2, 0, kInner, kH, *inner));
    shapes.push_back(rect(0, centreY - kInner / 2, kW, kInner, *inner));
  }
  return shapes;
}

// The two diagonals of the canvas as bands of the given thickness.
Shapes saltire(double thickness, std::uint32_t rgb) {
  // Each band is cut off along the canvas edges: a is the length cut on the top or bottom edge, b
  // on the side. Their ratio of 3 to 2 is that of a 30 by 20 canvas, which keeps the band's sides
  // parallel to the diagonal: a thickness of 4 gives a = 3 and b = 2, and a side from (3, 0) to
  // (30, 18).
  const double a = thickness * 0.75;
  const double b = thickness * 0.5;
  return {polygon({{0, 0}, {a, 0}, {kW, kH - b}, {kW, kH}, {kW - a, kH}, {0, b}}, rgb),
          polygon({{kW, 0}, {kW, b}, {a, kH}, {0, kH}, {0, kH - b}, {kW - a, 0}}, rgb)};
}

Shapes centredCross(double thickness, std::uint32_t rgb) {
  return {rect((kW - thickness) / 2, 0, thickness, kH, rgb), rect(0, (kH - thickness) / 2, kW, thickness, rgb)};
}

// The base is the whole hoist edge and the tip lies at half height, `depth` from the hoist.
Shapes hoistTriangle(double depth, std::uint32_t rgb) { return {polygon({{0, 0}, {depth, kH / 2}, {0, kH}}, rgb)}; }

// The first part ends up at the bottom. A braced list of single shapes counts as one part too,
// hence the inner braces in makeFlags.
Shapes join(std::initializer_list<Shapes> parts) {
  Shapes all;
  for (const Shapes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Keys must be upper case and two letters long, because countryFlagDrawing upper-cases the code
// and refuses other lengths; an entry under another kind of key would never be found.
std::map<std::string, Shapes, std::less<>> makeFlags() {
  std::map<std::string, Shapes, std::less<>> f;
  // Tricolours and other banded flags.
  f["FR"] = columns({0x0055A4, kWhite, 0xEF4135});
  f["IT"] = columns({0x009246, kWhite, 0xCE2B37});
  f["IE"] = columns({0x169B62, kWhite, 0xFF883E});
  f["BE"] = columns({kBlack, 0xFDDA24, 0xEF3340});
  f["RO"] = columns({0x002B7F, 0xFCD116, 0xCE1126});
  f["PE"] = columns({0xD91023, kWhite, 0xD91023});
  f["NG"] = columns({0x008751, kWhite, 0x008751});
  f["CI"] = columns({0xF77F00, kWhite, 0x009E60});
  f["ML"] = columns({0x14B53A, 0xFCD116, 0xCE1126});
  f["MT"] = columns({kWhite, 0xCF142B});
  f["DE"] = rows({kBlack, 0xDD0000, 0xFFCE00});
  f["NL"] = rows({0xAE1C28, kWhite, 0x21468B});
  f["LU"] = rows({0xED2939, kWhite, 0x00A1DE});
  f["AT"] = rows({0xC8102E, kWhite, 0xC8102E});
  f["HU"] = rows({0xCD2A3E, kWhite, 0x436F4D});
  f["BG"] = rows({kWhite, 0x00966E, 0xD62612});
  f["RU"] = rows({kWhite, 0x0039A6, 0xD52B1E});
  f["EE"] = rows({0x0072CE, kBlack, kWhite});
  f["LT"] = rows({0xFDB913, 0x006A44, 0xC1272D});
  f["PL"] = rows({kWhite, 0xDC143C});
  f["UA"] = rows({0x0057B7, 0xFFD700});
  f["ID"] = rows({0xCE1126, kWhite});
  f["MC"] = rows({0xCE1126, kWhite});
  f["AM"] = rows({0xD90012, 0x0033A0, 0xF2A800});
  f["BO"] = rows({0xD52B1E, 0xF9E300, 0x007934});
  f["PY"] = rows({0xD52B1E, kWhite, 0x0038A8});
  f["VE"] = rows({0xFFCC00, 0x00247D, 0xCF142B});
  f["HR"] = rows({0xFF0000, kWhite, 0x171796});
  f["RS"] = rows({0xC6363C, 0x0C4076, kWhite});
  f["LV"] = bands(true, {{0x9E3039, 2}, {kWhite, 1}, {0x9E3039, 2}});
  f["ES"] = bands(true, {{0xAA151B, 1}, {0xF1BF00, 2}, {0xAA151B, 1}});
  f["CO"] = bands(true, {{0xFCD116, 2}, {0x003893, 1}, {0xCE1126, 1}});
  f["TH"] = bands(true, {{0xA51931, 1}, {0xF4F5F8, 1}, {0x2D2A4A, 2}, {0xF4F5F8, 1}, {0xA51931, 1}});
  f["CR"] = bands(true, {{0x002B7F, 1}, {kWhite, 1}, {0xCE1126, 2}, {kWhite, 1}, {0x002B7F, 1}});
  // The 2 to 3 split puts the colour boundary at x = 12 on a width of 30, which is where the disc
  // is centred.
  f["PT"] = join({bands(false, {{0x006600, 2}, {0xFF0000, 3}}),
                  {disc(12, 10, 4.2, 0xFFCC00), rect(10.8, 8.3, 2.4, 3.4, kWhite), rect(11.3, 8.8, 1.4, 2.4, 0xFF0000)}});
  f["SK"] = join({rows({kWhite, 0x0B4EA2, 0xEE1C25}),
                  {rect(7, 5, 7, 9, 0xEE1C25), rect(10, 6, 1, 7, kWhite), rect(8.5, 8, 4, 1, kWhite)}});
  f["SI"] = join({rows({kWhite, 0x005DA4, 0xED1C24}), {rect(6.5, 3.5, 5, 6, 0x005DA4)}});
  f["MX"] = join({columns({0x006847, kWhite, 0xCE1126}), {disc(15, 10, 2.8, 0x8C5A2B)}});
  f["AR"] = join({rows({0x74ACDF, kWhite, 0x74ACDF}), {disc(15, 10, 2.2, 0xF6B40E)}});
  f["EG"] = join({rows({0xCE1126, kWhite, kBlack}), {disc(15, 10, 1.8, 0xC09300)}});
  // A white disc over a larger blue one leaves a ring 0.6 wide, and the last disc is the hub.
  f["IN"] = join({rows({0xFF9933, kWhite, 0x138808}), {disc(15, 10, 2.8, 0x000080), disc(15, 10, 2.2, kWhite), disc(15, 10, 0.7, 0x000080)}});
  f["GH"] = join({rows({0xCE1126, 0xFCD116, 0x006B3F}), {star(15, 10, 3.2, kBlack)}});
  f["SN"] = join({columns({0x00853F, 0xFDEF42, 0xE31B23}), {star(15, 10, 3.2, 0x00853F)}});
  f["LA"] = join({bands(true, {{0xCE1126, 1}, {0x002868, 2}, {0xCE1126, 1}}), {disc(15, 10, 4, kWhite)}});
  f["LB"] = join({bands(true, {{0xEE161F, 1}, {kWhite, 2}, {0xEE161F, 1}}), {polygon({{15, 5.8}, {19.5, 13.2}, {10.5, 13.2}}, 0x00A651)}});
  f["EC"] = join({bands(true, {{0xFFDD00, 2}, {0x034EA2, 1}, {0xED1C24, 1}}), {disc(15, 10, 2.2, 0x8C5A2B)}});
  f["AE"] = join({rows({0x00732F, kWhite, kBlack}), {rect(0, 0, 7.5, kH, 0xFF0000)}});
  // Crosses.
  f["DK"] = nordic(0xC8102E, kWhite);
  f["SE"] = nordic(0x006AA7, 0xFECC00);
  f["FI"] = nordic(kWhite, 0x002F6C);
  f["NO"] = nordic(0xBA0C2F, kWhite, 0x00205B);
  f["IS"] = nordic(0x02529C, kWhite, 0xDC1E35);
  f["CH"] = {rect(0, 0, kW, kH, 0xDA291C), rect(13, 4, 4, 12, kWhite), rect(9, 8, 12, 4, kWhite)};
  // The order matters: both diagonals come first, so that the upright cross covers them in the
  // middle. The red cross leaves 1.2 of white on either side.
  f["GB"] = join({{rect(0, 0, kW, kH, 0x012169)}, saltire(4, kWhite), saltire(1.4, 0xC8102E), centredCross(6, kWhite),
                  centredCross(3.6, 0xC8102E)});
  f["GE"] = join({{rect(0, 0, kW, kH, kWhite)}, centredCross(3.4, 0xFF0000)});
  // The four centres mirror each other about (15, 10), and each small cross is two bars of 4 by
  // 1.2. They are appended to the entry, so the assignment above has to come first.
  for (const auto& [x, y] : {std::pair{6.5, 4.5}, {23.5, 4.5}, {6.5, 15.5}, {23.5, 15.5}}) {
    f["GE"].push_back(rect(x - 0.6, y - 2, 1.2, 4, 0xFF0000));
    f["GE"].push_back(rect(x - 2, y - 0.6, 4, 1.2, 0xFF0000));
  }
  // The canton is a square five stripes high, so its lower edge falls on a stripe boundary; the
  // arms of its cross are one stripe thick and start two stripes in.
  f["GR"] = join({alternating(9, 0x0D5EAF, kWhite),
                  {rect(0, 0, kH * 5 / 9, kH * 5 / 9, 0x0D5EAF), rect(kH * 2 / 9, 0, kH / 9, kH * 5 / 9, kWhite),
                   rect(0, kH * 2 / 9, kH * 5 / 9, kH / 9, kWhite)}});
  // Cantons, triangles and discs.
  f["US"] = join({alternating(13, 0xB22234, kWhite), {rect(0, 0, 12, kH * 7 / 13, 0x3C3B6E)}});
  f["CL"] = join({rows({kWhite, 0xD52B1E}), {rect(0, 0, 10, 10, 0x0039A6), star(5, 5, 2.6, kWhite)}});
  f["TW"] = {rect(0, 0, kW, kH, 0xFE0000), rect(0, 0, 15, 10, 0x000095), disc(7.5, 5, 2.4, kWhite)};
  f["CZ"] = join({rows({kWhite, 0xD7141A}), hoistTriangle(15, 0x11457E)});
  f["PH"] = join({rows({0x0038A8, 0xCE1126}), hoistTriangle(17.3, kWhite), {disc(5.5, 10, 2, 0xFCD116)}});
  f["CU"] = join({alternating(5, 0x002A8F, kWhite), hoistTriangle(17.3, 0xCF142B), {star(5.8, 10, 2.6, kWhite)}});
  f["JP"] = {rect(0, 0, kW, kH, kWhite), disc(15, 10, 6, 0xBC002D)};
  f["BD"] = {rect(0, 0, kW, kH, 0x006A4E), disc(13.5, 10, 6, 0xF42A41)};
  // The two small discs sit on the straight line between the halves and turn it into a wave: the
  // red one bulges into the lower half, the blue one into the upper.
  f["KR"] = {rect(0, 0, kW, kH, kWhite), halfDisc(15, 10, 5, true, 0xCD2E3A), halfDisc(15, 10, 5, false, 0x0047A0),
             disc(12.5, 10, 2.5, 0xCD2E3A), disc(17.5, 10, 2.5, 0x0047A0)};
  f["BR"] = {rect(0, 0, kW, kH, 0x009C3B), polygon({{2.5, 10}, {15, 1.7}, {27.5, 10}, {15, 18.3}}, 0xFFDF00),
             disc(15, 10, 5.2, 0x002776)};
  // The crescent is a white disc partly covered by a smaller one in the field's colour, shifted
  // 1.25 to the right; both colours of red must stay the same. The star's first tip points at the
  // hoist and reaches x = 13.9, inside the opening.
  f["TR"] = {rect(0, 0, kW, kH, 0xE30A17), disc(10.6, 10, 5, kWhite), disc(11.85, 10, 4, 0xE30A17),
             star(16.4, 10, 2.5, kWhite, -90)};
  f["TN"] = {rect(0, 0, kW, kH, 0xE70013), disc(15, 10, 5, kWhite), disc(15.6, 10, 3.7, 0xE70013), disc(16.6, 10, 3.1, kWhite),
             star(16.2, 10, 2.2, 0xE70013, -90)};
  // The covering disc has the upper band's red and ends at y = 8.1, above the white band that
  // starts at 10.
  f["SG"] = join({rows({0xEF3340, kWhite}), {disc(6.5, 5, 3.4, kWhite), disc(7.8, 5, 3.1, 0xEF3340)}});
  f["CN"] = {rect(0, 0, kW, kH, 0xDE2910), star(5, 5, 3, 0xFFDE00), star(10, 2, 1, 0xFFDE00), star(12, 4, 1, 0xFFDE00),
             star(12, 7, 1, 0xFFDE00), star(10, 9, 1, 0xFFDE00)};
  f["VN"] = {rect(0, 0, kW, kH, 0xDA251D), star(15, 10, 6, 0xFFFF00)};
  f["MA"] = {rect(0, 0, kW, kH, 0xC1272D), star(15, 10, 5, 0x006233)};
  // The leaf's outline runs clockwise from its top point and is symmetrical about x = 15, so a
  // point moved at x needs its partner moved at 30 - x.
  f["CA"] = join({bands(false, {{0xD52B1E, 1}, {kWhite, 2}, {0xD52B1E, 1}}),
                  {polygon({{15, 3.2},    {16.3, 5.8},  {17.8, 5.2},  {17.3, 8.8},  {19.5, 6.8},  {20.2, 8.2},  {22.2, 7.8},
                            {21.4, 10.2}, {22.4, 10.8}, {18.8, 13.6}, {19.3, 15},   {15.5, 14.4}, {15.5, 17},   {14.5, 17},
                            {14.5, 14.4}, {10.7, 15},   {11.2, 13.6}, {7.6, 10.8},  {8.6, 10.2},  {7.8, 7.8},   {9.8, 8.2},
                            {10.5, 6.8},  {12.7, 8.8},  {12.2, 5.2},  {13.7, 5.8}},
                           0xD52B1E)}});
  f["IL"] = {rect(0, 0, kW, kH, kWhite), rect(0, 2, kW, 3, 0x0038B8), rect(0, 15, kW, 3, 0x0038B8),
             polygon({{15, 5.6}, {19.2, 12.4}, {10.8, 12.4}}, 0x0038B8), polygon({{15, 14.4}, {10.8, 7.6}, {19.2, 7.6}}, 0x0038B8),
             polygon({{15, 7.2}, {17.8, 11.6}, {12.2, 11.6}}, kWhite), polygon({{15, 12.8}, {12.2, 8.4}, {17.8, 8.4}}, kWhite)};
  return f;
}

}  // namespace

std::optional<FlagDrawing> countryFlagDrawing(std::string_view code) {
  // Initialisation of a local static is thread-safe in C++, so first calls from several threads
  // still build the table once.
  static const std::map<std::string, Shapes, std::less<>> kFlags = makeFlags();
  if (code.size() != 2) return std::nullopt;
  std::string upper(code);
  for (char& c : upper) {
    // Only ASCII letters change, whatever the locale: "fr" finds "FR", while other bytes stay as
    // they are and simply match no key.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto found = kFlags.find(upper);
  // The table holds a selection of countries, so a valid code can also end here; callers need
  // something to show without a drawing.
  if (found == kFlags.end()) return std::nullopt;
  return FlagDrawing{found->second};
}

}  // namespace zentu
