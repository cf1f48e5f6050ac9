// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stages that read the technical side of a query: the camera (only one the library
// holds), sharpness, photo or video and file type, and shape. The parser runs the camera stage
// after the place stage and before the people stage, the others in this order after the
// entity-cluster stage; each recognises at most one expression of its kind.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

// The stored blur score is the variance of the Laplacian of the display thumbnail (longer side
// 256, luma 0 to 255): higher means sharper. Below 100 a thumbnail shows next to no edges; the
// "not blurry" bound sits at twice that, so that borderline items belong to neither word.
inline constexpr double kBlurryScoreAtMost = 100.0;
inline constexpr double kNotBlurryScoreAtLeast = 200.0;

// A camera model of the library, and a lens, each named by its whole name or by a run of its
// words that holds a model code ("5D Mark IV", "R5") or is a number with a word ("14 Pro"), the
// model's words written together or apart and its generation in Roman numerals or digits ("z6ii"
// for "NIKON Z 6_2", "5d4" for "Canon EOS 5D Mark IV"); a code several models share names each
// of them, as alternatives. Else one of its makes named by a word or an alias ("iphone" for
// Apple). A "my" or "with" just before is taken along.
void runStage3Camera(ParseState& state, const ParserContext& context);

// "not blurry", a blur word, or a sharp word (which sorts the sharpest first rather than
// filtering).
void runStage4Quality(ParseState& state, const ParserContext& context);

// Photo or video, then a file type ("raw", "heic", "jpeg", "png", "screenshots", or an extension
// of the library), each word in the singular or the plural ("vids", "mp4s"). A verb of filming
// ("what did I film", "recorded") asks for videos too.
void runStage5FileType(ParseState& state, const ParserContext& context);

// Landscape, portrait, square or panorama, in the singular or the plural ("panoramas"), as a
// range of width over height.
void runStage6AspectRatio(ParseState& state, const ParserContext& context);

// The words each stage reads, lower case, for telling a misspelt word from them: the camera
// stage's (the aliases, the makes' words and the words of the library's models and lenses), the
// quality stage's, the file type stage's (kinds of item and formats) and the shape stage's.
std::vector<std::string> cameraVocabulary(const ParserContext& context);
std::vector<std::string_view> qualityVocabulary();
std::vector<std::string_view> kindVocabulary();
std::vector<std::string_view> shapeVocabulary();

}  // namespace zentu::query
