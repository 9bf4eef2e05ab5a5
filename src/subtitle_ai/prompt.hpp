// What the tidy job says to the model about one chunk, and how it reads the
// model's answer: the fixed system prompt, the user message that carries the
// chunk's cues as JSON, the reader of the model's JSON reply, and the cues
// the job falls back to when no reply can be read. Pure.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle_ai/merge.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

// The system message of every chunk (1,303 bytes of UTF-8): it tells the
// model to tidy and re-time the cues and to translate text that is not
// Chinese, and fixes the reply's JSON shape.
extern const std::string_view TIDY_SYSTEM_PROMPT;

// The chunk's cues as a compact JSON array of {"end", "start", "text"}, the
// times rounded to hundredths of a second; "[]" when it cannot be written.
std::string cues_to_prompt_items(std::span<const TidyCue> cues);

// The user message: the instruction line and the items text.
std::string tidy_user_message(std::string_view prompt_items);

// Why a reply could not be read; the exchange only retries on these.
namespace parse_errors {
inline constexpr std::string_view kNotJson = "模型返回的不是 JSON";
inline constexpr std::string_view kNoCueList = "模型返回里没有字幕";
inline constexpr std::string_view kNoCue = "模型没有返回字幕句子";
}  // namespace parse_errors

// The model's reply ({"cues": [{"text", "start", "end"}, ...]}, possibly in
// a ``` fence) as ModelCues in the reply's order.
std::expected<std::vector<ModelCue>, std::string> parse_model_cues(std::string_view reply);

// Texts with their line breaks turned into blanks, trimmed: how a model
// cue's text is kept.
std::string single_line(std::string_view text);

// The start of a reply that could not be read, as a message quotes it: in
// one line, at most 60 characters, "…" where it was cut.
std::string reply_excerpt(std::string_view reply);

// The chunk's own texts cut into display pieces, without times.
std::vector<ModelCue> local_fallback_cues(std::span<const TidyCue> chunk);

}  // namespace korvinta::subtitle_ai
