// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Three stages of the local parser, run in this order after the aspect-ratio stage and before
// the sort stage: a feeling word ("happy", "nostalgic"), words to look for in what was said in
// videos ("said hello", "talking about the garden", "voice") and colours ("red", "black and
// white"). Also the feeling vocabulary that the query coordinator and the emotion chips share.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentu::query {

// The 41 feeling words, lower case.
std::span<const std::string_view> feelingWords();
// The 9 words the feeling stage also takes right after a feeling ("happy moments").
std::span<const std::string_view> feelingFollowerWords();

// The first unconsumed token that is a feeling word, compared as it stands (tokens are lower
// case already); nothing when there is none.
std::optional<std::size_t> findFirstEmotionToken(const ParseState& state);

// A feeling word as the chips are keyed: every leading and trailing character that is not a
// letter (of any script) removed, the rest lower-cased the way the tokenizer lower-cases
// (full case folding beyond ASCII). Invalid UTF-8 counts as a non-letter.
std::string normaliseEmotionToken(std::string_view text);

// The feelings slot gets the first feeling word as typed ("Happy"), and the token after it when
// that is one of the follower words. No fragment: what a feeling does to the query and to its
// interpretation is the coordinator's decision.
void runStage6p5Emotion(ParseState& state, const ParserContext& context);

// Words after a trigger ("said", "talking about", "voice") become transcript terms, and a query
// without a media type becomes a video query.
void runStage6p6SpeechIntent(ParseState& state, const ParserContext& context);

// Every colour word of the query, mapped to the names the colour matching knows.
void runStageColor(ParseState& state, const ParserContext& context);

}  // namespace zentu::query
