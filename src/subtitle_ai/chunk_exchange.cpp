/*
 * Runs one chunk through the model. tidy_chunk builds the user message from the cues and makes up
 * to kAttempts calls through complete_once, each of which may resend once without the
 * first-attempt fields. A failed call whose message matches neither retryable text ends the
 * exchange at once. A reply that fails parsing or the check is kept, and the next attempt follows.
 * After the loop, a remembered model error wins; otherwise the local fallback cues come back with
 * the last unusable reply.
 */
#include "subtitle_ai/chunk_exchange.hpp"

#include <optional>

#include "common/job_control.hpp"
#include "subtitle_ai/prompt.hpp"
#include "subtitle_ai/reply_check.hpp"

namespace korvinta::subtitle_ai {

namespace {

// With 2, a chunk sends at most four requests: two attempts, each possibly resent once without the
// thinking switch.
constexpr int kAttempts = 2;

bool mentions(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The two errors after which the model may do better on a second try.
bool is_retryable_model_error(std::string_view error) {
  return mentions(error, "模型没有返回字幕") || mentions(error, "模型把回复用在思考上");
}

}  // namespace

std::expected<std::string, common::Failure> complete_once(const CompletionCall& call, CompletionRequest request) {
  // Set here whatever `base` holds, so every attempt starts with the extra fields, even when the
  // caller passed false.
  request.first_attempt = true;
  auto outcome = call(request);
  // A service that does not know the thinking switch says so: ask again
  // without the first attempt's extra fields.
  if (!outcome && mentions(outcome.error().message, "thinking")) {
    request.first_attempt = false;
    outcome = call(request);
  }
  return outcome;
}

std::expected<ChunkAnswer, common::Failure> tidy_chunk(const CompletionCall& call, CompletionRequest base,
                                                       std::span<const TidyCue> cues, const ReplyCheck& check) {
  base.user_message = tidy_user_message(cues_to_prompt_items(cues));
  std::optional<common::Failure> last_model_error;
  std::optional<UnreadableReply> last_unreadable;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto outcome = complete_once(call, base);
    if (!outcome) {
      if (!is_retryable_model_error(outcome.error().message)) return std::unexpected(std::move(outcome.error()));
      last_model_error = std::move(outcome.error());
      continue;
    }
    // A reply that cannot be read, or says what cannot be used, only leads
    // to the next attempt.
    auto parsed = parse_model_cues(*outcome);
    // A reply that does not parse counts as kNotJson; with no `check`, any parsed reply is used.
    const std::optional<std::string_view> fault = !parsed ? std::optional(reply_faults::kNotJson)
                                                  : check ? check(*parsed)
                                                          : std::nullopt;
    if (!fault) return ChunkAnswer{std::move(*parsed), std::nullopt};
    last_unreadable = UnreadableReply{std::move(*outcome), *fault};
  }
  // A model error from either attempt wins over an unusable reply. For example, if attempt 1's
  // reply fails the check and attempt 2 gets a retryable error, the error is returned, not the
  // fallback.
  if (last_model_error) return std::unexpected(std::move(*last_model_error));
  return ChunkAnswer{local_fallback_cues(cues), std::move(last_unreadable)};
}

std::expected<ChunkAnswer, common::Failure> tidy_chunk(const AiHttpClient& client, CompletionRequest base,
                                                       std::span<const TidyCue> cues, std::string_view site_name,
                                                       const ReplyCheck& check, const MaySend& may_send) {
  const CompletionCall call =
      [&client, site_name, &may_send](const CompletionRequest& request) -> std::expected<std::string, common::Failure> {
    // Asked before every request, including the resend inside complete_once, so a stop between
    // those two requests takes effect there.
    if (may_send && !may_send()) return std::unexpected(common::Failure(std::string(common::kCancelledText)));
    return request_ai_completion(client, request, site_name);
  };
  return tidy_chunk(call, std::move(base), cues, check);
}

}  // namespace korvinta::subtitle_ai
