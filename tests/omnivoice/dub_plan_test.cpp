// The dubbing job's pure steps: the request reader, the lines, the job file,
// the script's line protocol, clips and the timeline.
#include "omnivoice/dub_plan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "commands/arguments.hpp"
#include "omnivoice/dub_audio.hpp"
#include "omnivoice/dub_request.hpp"
#include "omnivoice/voice_sample.hpp"
#include "voice_fixture.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

// Turns a braced list into a vector, so each case in the tables below can write its cues inline.
std::vector<DubCue> cues(std::initializer_list<DubCue> list) { return list; }

// Renders each line as text@start, keeping four characters of std::to_string, so 3.0 prints as
// "3.00" and 1.06 as "1.06".
std::string texts(const std::vector<DubLine>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.text + "@" + std::to_string(line.start).substr(0, 4) + "|";
  return out;
}

// An object may carry keys the reader does not know, such as "extra". A missing continuous flag
// reads as false and a missing language as empty. A cue may be an object or an array of three, and
// integer times are read as doubles.
TEST(DubRequestReader, ObjectArrayAndTheirErrors) {
  const json object = {{"videoPath", ""},
                       {"outputPath", "/o.mp3"},
                       {"voice", "male"},
                       {"refAudio", ""},
                       {"refText", ""},
                       {"audioOnly", true},
                       {"proxy", ""},
                       {"extra", 1},
                       {"cues", json::array({{{"text", "你好"}, {"start", 1}, {"end", 2.5}}, {"a", 1, 2}})}};
  auto read = read_dub_request(object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->continuous);
  EXPECT_EQ(read->language, "");
  EXPECT_EQ(read->background, "replace") << "a request without a background replaces the sound";
  ASSERT_EQ(read->cues.size(), 2u);
  EXPECT_EQ(read->cues[0].end, 2.5);
  EXPECT_EQ(read->cues[1].start, 1.0);

  // The positional form has ten elements. An eleventh, when present, is read as the background and
  // must be a string, and a twelfth is refused.
  const json array = {"v", "/o.mp3", "clone", "/r.wav", "t", false, true, "", "zh", json::array()};
  read = read_dub_request(array);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->continuous);
  EXPECT_EQ(read->language, "zh");
  json with_background = array;
  with_background.push_back("duck");
  read = read_dub_request(with_background);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->background, "duck");

  struct Case {
    json value;
    std::string error;
  };
  // Both helpers change a copy, so each case differs from the valid object in one field only.
  auto without = [&](const char* key) {
    json copy = object;
    copy.erase(key);
    return copy;
  };
  auto with = [&](const char* key, json value) {
    json copy = object;
    copy[key] = std::move(value);
    return copy;
  };
  json eleven = array;
  eleven.push_back(1);
  json twelve = array;
  twelve.insert(twelve.end(), {"duck", 1});
  json six = array;
  six.erase(six.begin() + 6, six.end());
  // A null is refused where a value is expected rather than taken as missing, and a numeric string
  // is not accepted as a time.
  for (const auto& c : std::vector<Case>{
           {without("proxy"), "missing field `proxy`"},
           {with("continuous", nullptr), "invalid type: null, expected a boolean"},
           {with("language", nullptr), "invalid type: null, expected a string"},
           {with("cues", "x"), "invalid type: string \"x\", expected a sequence"},
           {with("cues", json::array({{{"text", "a"}, {"start", "1.5"}, {"end", 2}}})),
            "invalid type: string \"1.5\", expected f64"},
           {with("cues", json::array({json::array({"a", 1})})),
            "invalid length 2, expected struct DubCue with 3 elements"},
           {with("cues", json::array({json::array({"a", 1, 2, 3})})),
            "invalid length 4, expected fewer elements in array"},
           {with("cues", json::array({5})), "invalid type: integer `5`, expected struct DubCue"},
           {with("background", nullptr), "invalid type: null, expected a string"},
           {eleven, "invalid type: integer `1`, expected a string"},
           {twelve, "invalid length 12, expected fewer elements in array"},
           {six, "invalid length 7, expected struct DubRequest with 11 elements"},
           {"text", "invalid type: string \"text\", expected struct DubRequest"},
       }) {
    // The exact wording of each refusal is part of what is checked.
    const auto refused = read_dub_request(c.value);
    ASSERT_FALSE(refused) << c.value;
    EXPECT_EQ(refused.error(), c.error) << c.value;
  }
}

TEST(DubLines, GroupingJoiningAndMerging) {
  struct Case {
    std::vector<DubCue> cues;
    std::string lines;
  };
  for (const auto& c : std::vector<Case>{
           // Three cues 0.5 s apart make one line; a fourth starts a new one.
           {cues({{"一", 0, 1}, {"二", 1.5, 2}, {"三", 2.5, 3}, {"四", 3, 4}}), "一。二。三@0.00|四@3.00|"},
           {cues({{"你好", 0, 1}, {"世界", 1, 2}}), "你好。世界@0.00|"},
           {cues({{"你好，", 0, 1}, {"世界", 1, 2}}), "你好，世界@0.00|"},
           {cues({{"Hi!", 0, 1}, {"there", 1, 2}}), "Hi!there@0.00|"},
           // A gap above 1.2 s closes the group; exactly 1.2 s does not.
           {cues({{"a", 0, 1}, {"b", 2.3, 3}}), "a@0.00|b@2.30|"},
           {cues({{"a", 0, 0.5}, {"b", 1.7, 3}}), "a。b@0.00|"},
           {cues({{"a", 0, 1}, {"b", 2.2, 3}}), "a@0.00|b@2.20|"},  // 2.2 - 1 is just above 1.2 in doubles
           // Blank and line-break-only cues are skipped and keep the group open.
           {cues({{"a", 0, 1}, {" \r\n ", 5, 6}, {"b", 1.5, 2}}), "a。b@0.00|"},
           {cues({{"a\r\nb", -2, 1}}), "ab@0.00|"},
           {cues({{"a", std::nan(""), 1}, {"b", 0, INFINITY}, {"c", 4, 5}}), "c@4.00|"},
           // A group closed at three whose successor starts within 0.05 s of it merges.
           {cues({{"a", 1, 0.9}, {"b", 1, 0.9}, {"c", 1, 0.9}, {"d", 1.05, 2}}), "a。b。c。d@1.00|"},
           {cues({{"a", 1, 0.9}, {"b", 1, 0.9}, {"c！", 1, 0.9}, {"d", 1.0, 2}}), "a。b。c！d@1.00|"},
           {cues({{"a", 1, 0.9}, {"b", 1, 0.9}, {"c", 1, 0.9}, {"d", 1.06, 2}}), "a。b。c@1.00|d@1.06|"},
           {cues({{"  ", 0, 1}}), ""},
       }) {
    EXPECT_EQ(texts(build_timed_lines(c.cues)), c.lines) << c.lines;
  }
  // Here each cue becomes its own trimmed line, none are joined, blank ones drop out, and every
  // start reads as 0.00, even for the cue at 5 s.
  EXPECT_EQ(texts(collect_speech_lines(cues({{" 第一句\n", 5, 6}, {"\r\n", 0, 0}, {"第二句", 0, 0}}))),
            "第一句@0.00|第二句@0.00|");
}

// The job is compact JSON with its keys in alphabetical order, and each item writes its clip to
// dir/NNNN.wav. The default-built job writes start and next for each item, with next being the
// following line's start and null for the last one. The job built with false as its last field
// writes neither. Absent optional fields leave their keys out, but an empty ref_text is still
// written.
TEST(DubJobFile, ByteForByte) {
  const std::vector<DubLine> lines = {{"你好", 0.5}, {"\"世界\"", 12.25}};
  DubJobFile job;
  job.voice = "clone";
  job.ffmpeg = "/usr/bin/ffmpeg";
  job.ref_audio = "/w/dub/voice-ref.wav";
  job.ref_text = "";
  auto text = render_dub_job(job, lines, "/w/dub");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"ffmpeg":"/usr/bin/ffmpeg","items":[{"next":12.25,"out":"/w/dub/0000.wav","start":0.5,"text":"你好"},)"
            R"({"next":null,"out":"/w/dub/0001.wav","start":12.25,"text":"\"世界\""}],)"
            R"("ref_audio":"/w/dub/voice-ref.wav","ref_text":"","voice":"clone"})");
  job = {"female", "/f", "zh", std::nullopt, std::nullopt, false};
  text = render_dub_job(job, {{"a", 0}}, "/w/dub");
  EXPECT_EQ(*text,
            R"({"ffmpeg":"/f","items":[{"out":"/w/dub/0000.wav","text":"a"}],"language":"zh","voice":"female"})");
  job.cache = DubCacheRef{"/d/dub-cache/ab", "r1", "female"};
  text = render_dub_job(job, {{"a", 0}}, "/w/dub");
  EXPECT_EQ(*text, R"({"cache":{"dir":"/d/dub-cache/ab","model":"r1","voice":"female"},"ffmpeg":"/f",)"
                   R"("items":[{"out":"/w/dub/0000.wav","text":"a"}],"language":"zh","voice":"female"})");
  // A byte that is not valid UTF-8 makes the render fail rather than produce JSON.
  job.ffmpeg = "/bad\xFF";
  EXPECT_FALSE(render_dub_job(job, {{"a", 0}}, "/w/dub"));

  // Names are padded to four digits and simply grow past 9999.
  EXPECT_EQ(clip_name(0), "0000.wav");
  EXPECT_EQ(clip_name(9999), "9999.wav");
  EXPECT_EQ(clip_name(10000), "10000.wav");
  EXPECT_EQ(dub_voice("male"), "male");
  // The match is case-sensitive: "Male" is not read as male and gives female.
  EXPECT_EQ(dub_voice("Male"), "female");
  EXPECT_EQ(dub_voice("clone"), "clone");
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "字";
  // Counting is by character, not byte: 1000 of these CJK characters take 3 bytes each in UTF-8,
  // giving 3000.
  EXPECT_EQ(first_characters(long_text, 1000).size(), 3000u);
  EXPECT_EQ(first_characters("ab", 1000), "ab");
}

// Only three lines make events: a status with text, a progress with a numeric count and a non-zero
// total, and ffmpeg's "Fetching" line. The download message takes its count from the third
// argument, 7, not the 3 in the line. Blank statuses, malformed progress, KV_ERROR and noise
// produce nothing, and 2 of 4 is reported as 43 percent.
TEST(DubScriptLines, StatusProgressAndDownloads) {
  auto sink = std::make_shared<ProgressRecorder>();
  const AppHandle app = sink;
  for (const char* line :
       {"KV_STATUS 正在加载语音模型…", "KV_STATUS", "KV_STATUS   ", "KV_PROGRESS 2 4", "KV_PROGRESS 3 0",
        "KV_PROGRESS x 4", "KV_PROGRESS 4", "Fetching 3 files", "KV_ERROR boom", "noise"}) {
    parse_dub_script_line(app, line, 7);
  }
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "正在加载语音模型…");
  EXPECT_FALSE(events[0].percent);
  EXPECT_EQ(events[1].message, "正在生成配音 2/4");
  EXPECT_EQ(events[1].percent, 43.0);
  EXPECT_EQ(events[2].message, "正在下载语音模型… 共 7 段");
}

TEST(DubCache, CountsNamesAndIdentities) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::size_t, std::size_t>> counts;
  };
  // Exactly two non-negative integers must follow KV_COUNTS. Leading spaces and a trailing \r are
  // allowed, but any other prefix is not.
  const Case cases[] = {
      {"KV_COUNTS 1 199", std::pair<std::size_t, std::size_t>{1, 199}},
      {"  KV_COUNTS 0 3\r", std::pair<std::size_t, std::size_t>{0, 3}},
      {"KV_COUNTS 1", std::nullopt},
      {"KV_COUNTS -1 2", std::nullopt},
      {"KV_COUNTS 1 2 3", std::nullopt},
      {"KV_COUNTS x 2", std::nullopt},
      {"KV_STATUS 1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dub_counts(c.line), c.counts) << c.line;
  EXPECT_EQ(dub_done_message(1, 199), "配音完成（新生成 1 段，沿用 199 段）");

  // An empty path names the "text" entry. Surrounding spaces and "./" do not change the name, so
  // one file always maps to one 32-character entry.
  EXPECT_EQ(dub_cache_name(""), "text");
  EXPECT_EQ(dub_cache_name("/v/a.mp4"), dub_cache_name(" /v/./a.mp4 "));
  EXPECT_NE(dub_cache_name("/v/a.mp4"), dub_cache_name("/v/b.mp4"));
  EXPECT_EQ(dub_cache_name("/v/a.mp4").size(), 32u);
  // A preset voice is identified by its name alone; a cloned voice changes identity if either the
  // sample or its text changes.
  EXPECT_EQ(dub_voice_identity("male", "", ""), "male");
  EXPECT_NE(dub_voice_identity("clone", "s1", "你好"), dub_voice_identity("clone", "s1", "再见"));
  EXPECT_NE(dub_voice_identity("clone", "s1", "你好"), dub_voice_identity("clone", "s2", "你好"));
}

// Entry k is backdated kDubCacheVideos - k hours, so /v/0 starts as the oldest entry and /v/1 as
// the next oldest.
TEST(DubCache, KeepsTheVideosDubbedLast) {
  const fs::path root = fs::temp_directory_path() / ("korvinta-dub-cache-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto now = fs::file_time_type::clock::now();
  // Eight videos dubbed an hour apart, the first the longest ago.
  for (std::size_t k = 0; k < kDubCacheVideos; ++k) {
    const fs::path dir = root / dub_cache_name("/v/" + std::to_string(k) + ".mp4");
    write_file(dir / "clip.wav", "x");
    fs::last_write_time(dir, now - std::chrono::hours(kDubCacheVideos - k));
  }
  // A dub of the oldest makes it the newest; the one after it goes for a ninth video.
  ASSERT_TRUE(open_dub_cache(root, "/v/0.mp4", "r1", "female"));
  const auto opened = open_dub_cache(root, "/v/new.mp4", "r1", "female");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->dir, (root / dub_cache_name("/v/new.mp4")).string());
  EXPECT_TRUE(fs::exists(root / dub_cache_name("/v/0.mp4") / "clip.wav"));
  EXPECT_FALSE(fs::exists(root / dub_cache_name("/v/1.mp4")));
  EXPECT_TRUE(fs::exists(root / dub_cache_name("/v/2.mp4")));
  // Each kept entry holds one 1-byte clip. After /v/1 is evicted and the new entry opens empty,
  // the total is kDubCacheVideos - 1 bytes.
  EXPECT_EQ(dub_cache_bytes(root, root / "none"), kDubCacheVideos - 1);
  // A file where the cache should be: the dub goes on without it.
  write_file(root / "blocked", "x");
  // With a regular file where the cache root should be, the open fails and gives no cache.
  EXPECT_FALSE(open_dub_cache(root / "blocked", "/v/0.mp4", "r1", "female"));
  fs::remove_all(root);
}

// Builds a little-endian RIFF/WAVE file with a 16-byte fmt chunk, an optional chunk after it, and
// a data chunk, which makes a 44-byte header when nothing extra is added. The byte rate is rate ×
// channels × bits / 8, so 24000 × 1 × 16 / 8 = 48000. The RIFF size counts everything after its
// own field.
std::string clip(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 std::string_view samples, std::string_view extra_chunk = {}) {
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v & 0xFFFF)) + u16(static_cast<std::uint16_t>(v >> 16));
  };
  std::string body = "WAVEfmt " + u32(16) + u16(tag) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                     u16(static_cast<std::uint16_t>(channels * bits / 8)) + u16(bits);
  body += extra_chunk;
  body += "data" + u32(static_cast<std::uint32_t>(samples.size())) + std::string(samples);
  return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(DubClips, OnlyMono16BitPcmAt24kHzIsTaken) {
  const std::string samples("\x01\x00\x02\x00", 4);
  // Four data bytes make two 16-bit samples.
  EXPECT_EQ(parse_clip(clip(1, 1, 24000, 16, samples))->count, 2u);
  // The 12 extra bytes are "LIST", a size of 3, "abc" and one pad byte, which the parser must skip
  // to reach the data.
  EXPECT_EQ(parse_clip(clip(1, 1, 24000, 16, samples, std::string("LIST\x03\0\0\0abc\0", 12)))->count, 2u)
      << "an odd chunk and its pad byte are skipped";
  // Anything off in rate, channels, bit depth or format tag is refused, and so is a header with no
  // fmt chunk.
  for (const auto& bad : {clip(1, 1, 22050, 16, samples), clip(1, 2, 24000, 16, samples), clip(1, 1, 24000, 8, samples),
                          clip(3, 1, 24000, 32, samples), std::string("RIFF\0\0\0\0WAVE", 12)}) {
    EXPECT_FALSE(parse_clip(bad));
  }
  std::string overrun = clip(1, 1, 24000, 16, samples);
  // size - 8 is the low byte of the data size field, now 64. Only the 4 bytes actually present are
  // read, so the count stays 2.
  overrun[overrun.size() - 8] = '\x40';  // the data size now runs past the end
  EXPECT_EQ(parse_clip(overrun)->count, 2u);
  std::string odd = clip(1, 1, 24000, 16, std::string("\x01\x00\x02", 3));
  // Three bytes hold one whole sample, and the odd byte is ignored.
  EXPECT_EQ(parse_clip(odd)->count, 1u);
}

TEST(DubTimeline, PlacementAndLength) {
  // At 24 kHz, 0.00002 s is 0.48 samples and gives 0, while 0.0000625 s is 1.5 samples and gives
  // 2. Negative times give 0, and a huge time saturates at UINT64_MAX.
  EXPECT_EQ(seconds_to_samples(0.00002), 0u);
  EXPECT_EQ(seconds_to_samples(0.0000625), 2u);
  EXPECT_EQ(seconds_to_samples(-3), 0u);
  EXPECT_EQ(seconds_to_samples(1e300), UINT64_MAX);

  const fs::path dir = fs::temp_directory_path() / ("korvinta-timeline-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 0.5 s of samples of 1, then 0.25 s of samples of 2.
  std::string half;
  for (int i = 0; i < 12000; ++i) half += std::string("\x01\x00", 2);
  std::string quarter;
  for (int i = 0; i < 6000; ++i) quarter += std::string("\x02\x00", 2);
  write_file(dir / "0000.wav", clip(1, 1, 24000, 16, half));
  write_file(dir / "0001.wav", clip(1, 1, 24000, 16, quarter));
  // Clip 0 holds 12000 samples of 1 and starts at 1.0 s, sample 24000. Clip 1 would start at 1.2
  // s, sample 28800, but overlaps, so it follows at 36000 and ends at 41999. The whole track is 10
  // s, 240000 samples.
  ASSERT_TRUE(build_dub_timeline({1.0, 1.2}, 10.0, dir, dir / "timeline.wav"));
  const std::string track = read_file(dir / "timeline.wav");
  ASSERT_EQ(track.size(), 44u + 240000u * 2);
  EXPECT_EQ(track.substr(0, 44), timeline_header(240000));
  // Reads the low byte of each little-endian sample.
  auto sample = [&](size_t i) { return static_cast<int>(track[44 + i * 2]); };
  EXPECT_EQ(sample(23999), 0);
  EXPECT_EQ(sample(24000), 1);
  EXPECT_EQ(sample(35999), 1);
  EXPECT_EQ(sample(36000), 2) << "the second clip waits for the first";
  EXPECT_EQ(sample(41999), 2);
  EXPECT_EQ(sample(42000), 0);

  ASSERT_TRUE(build_dub_timeline({11.9, 12.0}, 10.0, dir, dir / "timeline.wav"));
  // 11.9 s is sample 285600. The clips, 12000 then 6000 samples, run on past the 10 s length, and
  // the track grows to hold them.
  EXPECT_EQ(read_file(dir / "timeline.wav").size(), 44u + (285600u + 12000u + 6000u) * 2) << "as long as the clips";

  // The missing clip is counted from one, so index 2 is reported as the third.
  EXPECT_EQ(build_dub_timeline({0, 1, 2}, 1, dir, dir / "t.wav").error(), "第 3 段配音没有生成");
  write_file(dir / "0002.wav", clip(1, 1, 22050, 16, quarter));
  EXPECT_EQ(build_dub_timeline({0, 1, 2}, 1, dir, dir / "t.wav").error(),
            "配音格式不对：" + (dir / "0002.wav").string());
  // A 13-hour length is refused, and so is a clip placed at 12 hours.
  EXPECT_EQ(build_dub_timeline({0}, 13 * 3600, dir, dir / "t.wav").error(), kTimelineTooLongText);
  EXPECT_EQ(build_dub_timeline({12 * 3600}, 1, dir, dir / "t.wav").error(), kTimelineTooLongText);
  fs::remove_all(dir);
}

// An apostrophe closes the quote, is escaped, and reopens it ('\''); backslashes come out as
// forward slashes.
TEST(DubConcat, ListQuotesApostrophesAndBackslashes) {
  EXPECT_EQ(concat_list({"/home/o'brien/dub/0000.wav", "/a\\b/0001.wav"}),
            "file '/home/o'\\''brien/dub/0000.wav'\nfile '/a/b/0001.wav'\n");
}

// Paths are compared after "." and ".." are resolved, which works even through a directory x that
// does not exist, and after symlinks are followed. An empty video or reference path is not
// checked.
TEST(DubOutput, IsNoneOfTheFilesTheJobReads) {
  const fs::path root = fs::temp_directory_path() / ("korvinta-dub-output-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "v");
  write_file(root / "v" / "film.mp4", "video");
  write_file(root / "v" / "voice.wav", "recording");
  fs::create_symlink(root / "v" / "voice.wav", root / "v" / "dub.mp3");
  const std::string v = (root / "v").string();
  const struct {
    std::string output, video, reference;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {v + "/out.mp3", v + "/film.mp4", v + "/voice.wav", std::nullopt},
      {v + "/x/../film.mp4", v + "/film.mp4", "", "配音文件不能覆盖原视频"},
      {v + "/./voice.wav", "", v + "/voice.wav", "配音文件不能覆盖参考音频"},
      {v + "/dub.mp3", v + "/film.mp4", v + "/voice.wav", "配音文件不能覆盖参考音频"},  // a link to the recording
      {v + "/film.mp4", "", v + "/voice.wav", std::nullopt},  // audio only: the video is not read
      {v + "/voice.wav", v + "/film.mp4", "", std::nullopt},  // no cloned voice: the recording is not read
  };
  for (const auto& c : cases) EXPECT_EQ(output_overwrites_input(c.output, c.video, c.reference), c.refusal) << c.output;
  fs::remove_all(root);
}

TEST(VoiceSamples, RecordingChecks) {
  EXPECT_EQ(decode_base64_strict("TWFu").value(), "Man");
  EXPECT_EQ(decode_base64_strict("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64_strict("TQ==").value(), "M");
  // The decoder needs full four-character groups, padding only at the end, zero leftover bits
  // ("TR==" fails), no whitespace, and only the standard +/ alphabet.
  for (const char* bad : {"TQ=", "TR==", "T===", "TQ==TQ==", "TW Fu", "TW\nFu", "TW-_"}) {
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
  }
  // A plain standard Base64 encoder with "=" padding, used to feed the decoder well-formed input.
  auto encode = [](std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
      out += kAlphabet[n >> 18 & 63];
      out += kAlphabet[n >> 12 & 63];
      out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
      out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
  };
  const std::string smallest = clip(1, 1, 48000, 16, std::string(2, '\0'));  // 46 bytes
  // Whitespace around the text is allowed, and 46 bytes, a 44-byte header plus one sample, is
  // accepted at 48 kHz.
  EXPECT_TRUE(decode_voice_sample(" " + encode(smallest) + "\n"));
  const std::string largest = clip(1, 1, 48000, 16, std::string(3'000'000 - 44, '\0'));
  EXPECT_TRUE(decode_voice_sample(encode(largest)));
  // Refused: one byte over 3,000,000, only 43 bytes, empty data followed by trailing bytes, format
  // tag 2, zero channels, and a RIFX header.
  for (const auto& bad : {clip(1, 1, 48000, 16, std::string(3'000'000 - 43, '\0')), smallest.substr(0, 43),
                          clip(1, 1, 48000, 16, "") + std::string(4, '\0'), clip(2, 1, 48000, 16, std::string(8, '\0')),
                          clip(1, 0, 48000, 16, std::string(8, '\0')), "RIFX" + smallest.substr(4)}) {
    EXPECT_EQ(decode_voice_sample(encode(bad)).error(), kBadRecordingText) << bad.size();
  }
  std::string unpadded = encode(smallest);
  unpadded.pop_back();
  EXPECT_EQ(decode_voice_sample(unpadded).error(), kBadRecordingText);
  // The name is built from the millisecond count it is given.
  EXPECT_EQ(voice_sample_name(1700000000123), "voice-sample-1700000000123.wav");
}

TEST(Loudness, ClipLengthAndHowOftenAShortClipIsPlayed) {
  // 96000 bytes ÷ (48000 × 2 bytes per frame) = 1.0 s. In the second case a frame is 2 × 4 = 8
  // bytes, so 64005 bytes hold 8000 whole frames and 5 extra bytes that are ignored.
  EXPECT_EQ(wav_duration_seconds(clip(1, 1, 48000, 16, std::string(96000, '\0'))), 1.0);
  EXPECT_EQ(wav_duration_seconds(clip(3, 2, 8000, 32, std::string(8000 * 8 + 5, '\0'))), 1.0) << "whole frames";
  std::string cut = clip(1, 1, 24000, 16, std::string(48000, '\0'));
  cut.resize(cut.size() - 24000);
  // The data chunk claims 48000 bytes, but only 24000 remain: 12000 samples at 24 kHz give 0.5 s.
  EXPECT_EQ(wav_duration_seconds(cut), 0.5) << "a data size past the end counts what is there";
  // A zero rate or a RIFX header gives no duration.
  EXPECT_EQ(wav_duration_seconds(clip(1, 1, 0, 16, "ab")), std::nullopt);
  EXPECT_EQ(wav_duration_seconds("RIFX" + clip(1, 1, 24000, 16, "ab").substr(4)), std::nullopt);

  // Clips of 4 s or longer get no extra plays, and so do zero, negative, unknown and NaN lengths.
  // A vanishingly short clip gets 400.
  const struct {
    std::optional<double> seconds;
    int loops;
  } cases[] = {{1.0, 3},
               {2.5, 1},
               {3.5, 1},
               {3.999, 1},
               {4.0, 0},
               {6.0, 0},
               {0.0, 0},
               {-1.0, 0},
               {1e-9, 400},
               {std::nullopt, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(loudness_extra_loops(c.seconds), c.loops) << c.seconds.value_or(-99);
}

TEST(Loudness, MeasurementNeedsFiveFiniteStrings) {
  const std::string report =
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-27.61\",\n\t\"input_tp\" : \"-4.47\",\n\t\"input_lra\" : "
      "\"18.06\",\n\t\"input_thresh\" : \"-39.20\",\n\t\"output_i\" : \"-16.58\",\n\t\"target_offset\" : \"0.58\"\n}\n";
  const auto m = parse_loudness_measurement(report);
  ASSERT_TRUE(m);
  // The second-pass filter targets I=-16, TP=-1.5 and LRA=11. It copies the five measured strings
  // as written, so -39.20 keeps its trailing zero, and output_i is not used.
  EXPECT_EQ(loudnorm_apply_filter(*m),
            "loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=-27.61:measured_TP=-4.47:measured_LRA=18.06:"
            "measured_thresh=-39.20:offset=0.58:linear=true");
  std::string infinite = report;
  infinite.replace(infinite.find("\"-4.47\""), 7, "\"-inf\"");
  // A non-finite value, a bare number instead of a string, a missing block or broken JSON are each
  // refused.
  EXPECT_FALSE(parse_loudness_measurement(infinite));
  std::string number = report;
  number.replace(number.find("\"-4.47\""), 7, "-4.47");
  EXPECT_FALSE(parse_loudness_measurement(number));
  EXPECT_FALSE(parse_loudness_measurement("no block here"));
  EXPECT_FALSE(parse_loudness_measurement("{ broken"));
}

}  // namespace
}  // namespace korvinta::omnivoice
