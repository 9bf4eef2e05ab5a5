// One chunk of the tidy job as one conversation with the model: at most two
// attempts of one or two requests each, then the model's error or the
// chunk's own texts as the local fallback. Runs on the chunk's own thread
// and blocks it; it never looks at the job's cancel or pause flags.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle_ai/completion.hpp"
#include "subtitle_ai/merge.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

// Sends one completion request: the reply text or the error text.
using CompletionCall = std::function<std::expected<std::string, std::string>(const CompletionRequest&)>;

// One attempt: the request, and at once once more without the first
// attempt's extra members when the service says it does not know thinking.
std::expected<std::string, std::string> complete_once(const CompletionCall& call, CompletionRequest request);

// The chunk's cues as the model gave them back, or the local fallback when
// two replies in a row could not be read, or the error that ended the
// exchange. `base` carries the address, model, token, device identifier and
// system prompt; the exchange fills in the user message and the attempt flag.
std::expected<std::vector<ModelCue>, std::string> tidy_chunk(const CompletionCall& call, CompletionRequest base,
                                                             std::span<const TidyCue> cues);

// The same through the job's AI client.
std::expected<std::vector<ModelCue>, std::string> tidy_chunk(const AiHttpClient& client, CompletionRequest base,
                                                             std::span<const TidyCue> cues, std::string_view site_name);

}  // namespace korvinta::subtitle_ai
