// The bilingual file a translating tidy can write beside the Chinese one:
// every Chinese cue with its times, and under its Chinese line the original
// text spoken in its span. Pure functions of a chunk's cues.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle_ai/cue_text.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

// Where the bilingual file of a tidy's output goes: "<stem>.bilingual.srt"
// beside it, the stem being the output's name without ".srt" and then
// without ".zh" (letters in any case), cut to fit the longest name.
std::string bilingual_output_path(std::string_view output_path);

// The original text of each Chinese cue, in the order of `chinese`: the
// texts of the source cues whose midpoint falls inside it (start included,
// end not), in their order, joined as one running text (a blank between
// words, none between Chinese or Japanese characters, line breaks inside a
// text joined the same way). A source cue whose midpoint falls in no
// Chinese cue goes with the one it overlaps most (the earlier of equals);
// one that overlaps none (a marker the translation dropped) is left out.
// `chinese` is ordered by start, and a cue ends no later than the next
// cue's start unless both start together, as a chunk's output is.
std::vector<std::string> original_texts(std::span<const TimedCue> chinese, std::span<const TidyCue> sources);

// A chunk's cues of the bilingual file: each Chinese cue's times, its text
// on one line as the Chinese file has it, and the original text on a line
// under it. A cue whose original is missing or reads the same, and every
// cue of a chunk kept as it came (`as_it_came`: its text is the original),
// has its one line only.
std::vector<TimedCue> bilingual_cues(std::span<const TimedCue> chinese, std::span<const TidyCue> sources,
                                     bool as_it_came);

}  // namespace korvinta::subtitle_ai
