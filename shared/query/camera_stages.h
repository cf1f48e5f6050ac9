#pragma once

// The parser stages that read the technical side of a query: the camera (only one the library
// holds), sharpness, photo or video and file type, and shape. The parser runs them in this
// order after the entity-cluster stage; each recognises at most one expression of its kind.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

namespace zentu::query {

// The stored blur score is the variance of the Laplacian of the display thumbnail (longer side
// 256, luma 0 to 255): higher means sharper. Below 100 a thumbnail shows next to no edges; the
// "not blurry" bound sits at twice that, so that borderline items belong to neither word.
inline constexpr double kBlurryScoreAtMost = 100.0;
inline constexpr double kNotBlurryScoreAtLeast = 200.0;

// A camera model of the library named by up to four words, else one of its makes named by a
// word or an alias ("iphone" for Apple); a "my" or "with" just before is taken along.
void runStage3Camera(ParseState& state, const ParserContext& context);

// "not blurry", a blur word, or a sharp word (which sorts the sharpest first rather than
// filtering).
void runStage4Quality(ParseState& state, const ParserContext& context);

// Photo or video, then a file type ("raw", "heic", "jpeg", "png", "screenshots").
void runStage5FileType(ParseState& state, const ParserContext& context);

// Landscape, portrait, square or panorama, as a range of width over height.
void runStage6AspectRatio(ParseState& state, const ParserContext& context);

}  // namespace zentu::query
