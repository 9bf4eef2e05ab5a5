// One chunk of the tidy job as one conversation with the model: at most two
// attempts of one or two requests each, then the model's error or the
// chunk's own texts as the local fallback. Runs on the chunk's own thread
// and blocks it; the job may hold it before each request (a pause) or stop
// it there (a job that gave up on the chunk).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle_ai/completion.hpp"
#include "subtitle_ai/merge.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

// Sends one completion request: the reply text or the error text.
using CompletionCall = std::function<std::expected<std::string, common::Failure>(const CompletionRequest&)>;

// One attempt: the request, and at once once more without the first
// attempt's extra members when the service says it does not know thinking.
std::expected<std::string, common::Failure> complete_once(const CompletionCall& call, CompletionRequest request);

// What makes the cues of a reply that could be read unusable all the same
// (reply_faults), or nothing: a translating job's check (translation_fault).
using ReplyCheck = std::function<std::optional<std::string_view>(const std::vector<ModelCue>&)>;

// The last reply of a chunk none of whose replies could be used, as it came,
// and why it could not (reply_faults).
struct UnreadableReply {
  std::string reply;
  std::string_view fault;
  bool operator==(const UnreadableReply&) const = default;
};

// What one chunk's exchange gave.
struct ChunkAnswer {
  // The model's cues, or the local fallback when no reply could be used.
  std::vector<ModelCue> cues;
  // Set when two replies in a row could not be used. The job then knows
  // that `cues` are the chunk's own texts, not the model's work, and a
  // translating job keeps the chunk as it was.
  std::optional<UnreadableReply> unreadable;
  bool operator==(const ChunkAnswer&) const = default;
};

// The chunk's cues as the model gave them back, or the local fallback when
// two replies in a row could not be read (or `check` refused what they
// said), or the error that ended the exchange. `base` carries the address,
// model, token, device identifier and system prompt; the exchange fills in
// the user message and the attempt flag.
std::expected<ChunkAnswer, common::Failure> tidy_chunk(const CompletionCall& call, CompletionRequest base,
                                                       std::span<const TidyCue> cues, const ReplyCheck& check = {});

// Asked before each request, which waits for the answer: false when the
// request is not to be sent (the job gave up on the chunk).
using MaySend = std::function<bool()>;

// The same through the job's AI client. Each request is sent only once
// `may_send` allows it (none asks for nothing); a refusal ends the exchange
// with kCancelledText.
std::expected<ChunkAnswer, common::Failure> tidy_chunk(const AiHttpClient& client, CompletionRequest base,
                                                       std::span<const TidyCue> cues, std::string_view site_name,
                                                       const ReplyCheck& check = {}, const MaySend& may_send = {});

}  // namespace korvinta::subtitle_ai
