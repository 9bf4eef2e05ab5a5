#include "subtitle_ai/prompt.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/json_writer.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::subtitle_ai {

const std::string_view TIDY_SYSTEM_PROMPT =
    "你是字幕整理员。输入是原始字幕，每条都保留原来的文字和起止时间，单位是秒。请直接处理这些句子。只输出一个 JSON "
    "对象，不要 Markdown，不要解释。\n"
    "\n"
    "整理规则：\n"
    "1. "
    "如果原文不是中文，请翻译成简体中文，译文口语化，适合配音，如果是专有名称的缩写，公司，人名等，不用翻译，直接保留。"
    "\n"
    "2. 原始字幕中可能有识别或拼写错误，请根据上下文修正明显错误。\n"
    "3. 原始字幕经常在词或半句中间断开，也经常彼此重叠。请以每句的开始时间为准。\n"
    "4. "
    "相邻的碎片应连成通顺完整的句子，再按中文表达习惯切分为短句。尽量在标点或语义停顿处断开，不要在一句话或词语的中间截"
    "断。"
    "每条字幕不能超过40个汉字。\n"
    "5. 你可以根据字幕长度调整字幕时间戳，但是处理几条后要及时检查字幕的开始时间，与原始字幕的开始时间不能相差太大，"
    "避免累计时间偏差。\n"
    "6. 去掉 [音乐]、♪ 和说话人名字这类非对白标记。若某段没有有效对白，则不要输出该条。\n"
    "7. 结果按时间先后顺序排列，不要添加序号，每条文本不要换行。\n"
    "\n"
    "输出格式：\n"
    "{\"cues\":[{\"text\":\"各位早上好。\",\"start\":3.36,\"end\":5.28}]}";

namespace {

constexpr std::string_view kUserMessageLead =
    "请处理下面这些原始字幕。以每条的 start 为准，由你给出译文的 start 和 end。\n";

double to_hundredths(double seconds) { return std::round(seconds * 100.0) / 100.0; }

// A time of the reply: a JSON number, or a string that reads wholly as a
// decimal number (not trimmed first); present only when finite.
std::optional<double> reply_time(const nlohmann::json& cue, const char* name) {
  const auto found = cue.find(name);
  if (found == cue.end()) return std::nullopt;
  std::optional<double> value;
  if (found->is_number()) {
    value = found->get<double>();
  } else if (found->is_string()) {
    std::string_view text = found->get_ref<const std::string&>();
    // A plus sign is part of a decimal number's spelling.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    value = common::parse_double(text);
  }
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The reply without a ``` fence (and the word json after its opening).
std::string_view unfenced(std::string_view reply) {
  std::string_view text = common::trim_unicode(reply);
  if (!text.starts_with("```")) return text;
  text.remove_prefix(3);
  while (text.starts_with("json")) text.remove_prefix(4);
  // Leading white space only; the end is trimmed below.
  const std::string_view rest = common::trim_unicode(text);
  text.remove_prefix(rest.empty() ? text.size() : static_cast<std::size_t>(rest.data() - text.data()));
  if (text.ends_with("```")) text.remove_suffix(3);
  return common::trim_unicode(text);
}

}  // namespace

std::string cues_to_prompt_items(std::span<const TidyCue> cues) {
  // Written straight into one string instead of dumping a tree of the
  // items: the same bytes (members sorted: end, start, text; the library's
  // numbers and escapes) without three tree nodes and a copy of every text.
  // A text that is not UTF-8 cannot be written, as the library would refuse.
  std::size_t bytes = 2;
  for (const TidyCue& cue : cues) {
    if (!common::is_valid_utf8(cue.text)) return "[]";
    bytes += cue.text.size() + 48;
  }
  std::string items;
  items.reserve(bytes);
  common::JsonWriter json(items);
  json.raw("[");
  for (const TidyCue& cue : cues) {
    json.raw(items.size() == 1 ? R"({"end":)" : R"(,{"end":)");
    json.number(to_hundredths(cue.end));
    json.raw(R"(,"start":)");
    json.number(to_hundredths(cue.start));
    json.raw(R"(,"text":)");
    json.string(cue.text);
    json.raw("}");
  }
  json.raw("]");
  return items;
}

std::string tidy_user_message(std::string_view prompt_items) {
  std::string message;
  message.reserve(kUserMessageLead.size() + prompt_items.size());
  message += kUserMessageLead;
  message += prompt_items;
  return message;
}

std::string single_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(common::trim_unicode(line));
}

std::string reply_excerpt(std::string_view reply) {
  constexpr std::size_t kExcerptChars = 60;
  const std::string line = single_line(reply);
  std::size_t end = 0;
  for (std::size_t chars = 0; end < line.size() && chars < kExcerptChars; ++chars) {
    (void)common::next_code_point(line, end);
  }
  if (end == line.size()) return line;
  return line.substr(0, end) + "…";
}

std::expected<std::vector<ModelCue>, std::string> parse_model_cues(std::string_view reply) {
  const std::string_view text = unfenced(reply);
  const auto parsed = common::parse_json_lenient(text);
  if (!parsed) return std::unexpected(std::string(parse_errors::kNotJson));
  const nlohmann::json& answer = *parsed;
  if (!answer.is_object()) return std::unexpected(std::string(parse_errors::kNoCueList));
  const auto list = answer.find("cues");
  if (list == answer.end() || !list->is_array()) return std::unexpected(std::string(parse_errors::kNoCueList));

  std::vector<ModelCue> cues;
  for (const nlohmann::json& element : *list) {
    if (!element.is_object()) continue;
    const auto text_member = element.find("text");
    if (text_member == element.end() || !text_member->is_string()) continue;
    std::string line = single_line(text_member->get_ref<const std::string&>());
    if (line.empty()) continue;
    cues.push_back(ModelCue{reply_time(element, "start"), reply_time(element, "end"), std::move(line)});
  }
  if (cues.empty()) return std::unexpected(std::string(parse_errors::kNoCue));
  return cues;
}

std::vector<ModelCue> local_fallback_cues(std::span<const TidyCue> chunk) {
  std::vector<ModelCue> cues;
  for (std::string& piece : chunk_text_pieces(chunk))
    cues.push_back(ModelCue{std::nullopt, std::nullopt, std::move(piece)});
  return cues;
}

}  // namespace korvinta::subtitle_ai
