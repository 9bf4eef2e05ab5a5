// The export's pure builders and readers: style, logo widths, filter graph, argument list,
// progress lines and the request checks.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "export/export_job.hpp"
#include "export/export_progress.hpp"
#include "export/filter_graph.hpp"
#include "export/subtitle_fonts.hpp"
#include "export/subtitle_wrap.hpp"
#include "subtitle/srt_file.hpp"
#include "support/file_spellings.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::exporter {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Font keys match only in lowercase: "KaiTi" falls back to Microsoft YaHei, while "kaiti" gives
// KaiTi. Alignment maps left/center/right to 1/2/3, and anything else, including "Left" and "",
// gives 2. Colours are trimmed, and "#abc" expands to "#aabbcc". An unreadable colour ("white",
// "#12", "") becomes white for the text and black for the outline. With the outline off, the width
// is 0 but its colour is still parsed.
TEST(SubtitleStyle, MapsFontAlignmentAndColours) {
  struct Case {
    const char* font;
    const char* align;
    const char* colour;
    bool outline;
    const char* outline_colour;
    const char* family;
    int alignment;
    const char* primary;
    const char* outline_out;
    int outline_width;
  };
  // Colours come out as &H00BBGGRR: #ffd400 is red ff, green d4, blue 00, written &H0000D4FF.
  const Case cases[] = {
      {"microsoft-yahei", "center", "#ffd400", true, "#000000", "Microsoft YaHei", 2, "&H0000D4FF", "&H00000000", 2},
      {"KaiTi", "Left", "white", true, "#12", "Microsoft YaHei", 2, "&H00FFFFFF", "&H00000000", 2},
      {"kaiti", "left", "#abc", false, "#ff0000", "KaiTi", 1, "&H00CCBBAA", "&H000000FF", 0},
      {"simsun", "right", " #A1B2C3 ", true, "", "SimSun", 3, "&H00C3B2A1", "&H00000000", 2},
      {"simhei", "center", "#ffffff", true, "#000", "SimHei", 2, "&H00FFFFFF", "&H00000000", 2},
      {"fangsong", "", "", false, "", "FangSong", 2, "&H00FFFFFF", "&H00000000", 0},
      {"arial", "center", "#010203", true, "#0a0b0c", "Arial", 2, "&H00030201", "&H000C0B0A", 2},
  };
  for (const auto& c : cases) {
    const auto s = build_subtitle_style(c.font, c.align, c.colour, c.outline, c.outline_colour);
    EXPECT_EQ(s.font_family, c.family) << c.font;
    EXPECT_EQ(s.alignment, c.alignment) << c.align;
    EXPECT_EQ(s.primary_colour, c.primary) << c.colour;
    EXPECT_EQ(s.outline_colour, c.outline_out) << c.outline_colour;
    EXPECT_EQ(s.outline, c.outline_width);
  }
}

// A family that is not installed is replaced by a Noto CJK one, sans for YaHei and Arial and serif
// for SimSun and KaiTi. An installed family is kept as asked. When neither is installed, the asked
// name comes back.
TEST(SubtitleFonts, MapsTheWindowsFamiliesToInstalledOnes) {
  const auto installed = [](std::string_view f) { return f == "Noto Sans CJK SC" || f == "Noto Serif CJK SC"; };
  EXPECT_EQ(pick_installed_family("Microsoft YaHei", installed), "Noto Sans CJK SC");
  EXPECT_EQ(pick_installed_family("SimSun", installed), "Noto Serif CJK SC");
  EXPECT_EQ(pick_installed_family("KaiTi", installed), "Noto Serif CJK SC");
  EXPECT_EQ(pick_installed_family("Arial", installed), "Noto Sans CJK SC");
  EXPECT_EQ(pick_installed_family("Arial", [](std::string_view f) { return f == "Arial"; }), "Arial");
  EXPECT_EQ(pick_installed_family("SimHei", [](std::string_view) { return false; }), "SimHei");
  // This machine has Noto CJK (fonts-noto-cjk).
  EXPECT_EQ(installed_subtitle_family("Microsoft YaHei"), "Noto Sans CJK SC");
}

// The display width is round(percent × video width / 100) held to 32…1920, with 1920 as the width
// when it is unknown. The raster is twice the display, capped at 2048. For example, 14 % of 1920
// is 268.8, giving 269 and 538. 4 % of 640 is 25.6, raised to 32. 40 % of 3840 is 1536, whose
// double 3072 is capped at 2048. 10 % of 325 is 32.5, which rounds up to 33.
TEST(LogoWidths, FollowThePercentOfTheVideoWidth) {
  struct Case {
    double percent;
    std::optional<std::uint32_t> width;
    std::uint32_t display, raster;
  };
  const Case cases[] = {
      {14, 1920, 269, 538}, {4, 640, 32, 64},        {40, 3840, 1536, 2048}, {4, std::nullopt, 77, 154},
      {40, 8, 32, 64},      {40, 16000, 1920, 2048}, {12.5, 100, 32, 64},    {10, 325, 33, 66},  // 32.5 → 33
  };
  for (const auto& c : cases) {
    const auto w = logo_widths(c.percent, c.width);
    EXPECT_EQ(w.display, c.display) << c.percent;
    EXPECT_EQ(w.raster, c.raster) << c.percent;
  }
}

// These are the page's default options. The Windows fonts folder makes the escaping of its colon
// visible in the graph.
FilterGraphOptions page_defaults() {
  FilterGraphOptions o;
  o.subtitles = true;
  o.logo = true;
  o.font_size = 22;
  o.margin_v = 48;
  o.margin_l = 24;
  o.margin_r = 24;
  o.style = build_subtitle_style("microsoft-yahei", "center", "#ffffff", true, "#000000");
  o.logo_width = logo_widths(14, 1920).display;
  o.logo_opacity = 0.9;
  o.logo_position = parse_logo_position("top-right");
  o.logo_margin = 32;
  o.fonts_dir = "C:/Windows/Fonts";
  return o;
}

// Subtitles are drawn on input 0 as [sub]. The logo, input 1, is scaled to the 269 px display
// width, keeping its aspect (-1), and faded by colorchannelmixer aa. It is overlaid top-right 32
// px in as [framed]. A last scale rounds both sides down to even numbers as [vout], which yuv420p
// encoding needs.
TEST(FilterGraph, ThePageDefaultsGiveTheKnownGraph) {
  EXPECT_EQ(build_export_filter_graph(page_defaults()),
            "[0:v]subtitles=subs.srt:charenc=UTF-8:fontsdir='C\\:/Windows/Fonts':force_style='FontName=Microsoft "
            "YaHei,FontSize=22,PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,BorderStyle=1,Outline=2,Shadow=0,"
            "Alignment=2,MarginV=48,MarginL=24,MarginR=24'[sub];[1:v]scale=269:-1:flags=lanczos,format=rgba,"
            "colorchannelmixer=aa=0.90[logo];[sub][logo]overlay=main_w-overlay_w-32:32[framed];[framed]scale=trunc("
            "iw/2)*2:trunc(ih/2)*2[vout]");
}

// Without a logo, the subtitles filter writes [framed] directly. With neither, only the even-size
// scale remains. A logo without subtitles is overlaid on [0:v] itself. Positions match only exact
// lowercase names, and anything else, like "Bottom-Left" or "", falls back to top-right.
TEST(FilterGraph, FormsByWhatIsUsedAndCorners) {
  auto o = page_defaults();
  o.fonts_dir = "/usr/share/fonts";
  o.logo = false;
  EXPECT_EQ(build_export_filter_graph(o),
            "[0:v]subtitles=subs.srt:charenc=UTF-8:fontsdir='/usr/share/fonts':force_style='FontName=Microsoft "
            "YaHei,FontSize=22,PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,BorderStyle=1,Outline=2,Shadow=0,"
            "Alignment=2,MarginV=48,MarginL=24,MarginR=24'[framed];[framed]scale=trunc(iw/2)*2:trunc(ih/2)*2[vout]");
  o.subtitles = false;
  EXPECT_EQ(build_export_filter_graph(o), "[0:v]scale=trunc(iw/2)*2:trunc(ih/2)*2[vout]");

  o.logo = true;
  o.logo_opacity = 1;
  o.logo_margin = 7;
  struct Case {
    const char* position;
    const char* overlay;
  };
  const Case cases[] = {
      {"top-left", "overlay=7:7"},
      {"top-right", "overlay=main_w-overlay_w-7:7"},
      {"bottom-left", "overlay=7:main_h-overlay_h-7"},
      {"bottom-right", "overlay=main_w-overlay_w-7:main_h-overlay_h-7"},
      {"Bottom-Left", "overlay=main_w-overlay_w-7:7"},
      {"", "overlay=main_w-overlay_w-7:7"},
  };
  for (const auto& c : cases) {
    o.logo_position = parse_logo_position(c.position);
    EXPECT_EQ(build_export_filter_graph(o),
              std::string("[1:v]scale=269:-1:flags=lanczos,format=rgba,colorchannelmixer=aa=1.00[logo];[0:v][logo]") +
                  c.overlay + "[framed];[framed]scale=trunc(iw/2)*2:trunc(ih/2)*2[vout]")
        << c.position;
  }
}

// 0.125 and 0.375 are exact in binary, so these are true ties, and they go to the even digit
// (0.12, 0.38). 0.999 rounds up to 1.00.
TEST(FilterGraph, OpacityHasTwoDecimalsRoundedHalfToEven) {
  auto o = page_defaults();
  o.subtitles = false;
  for (const auto& [opacity, text] :
       std::vector<std::pair<double, std::string>>{{0.15, "0.15"}, {0.125, "0.12"}, {0.375, "0.38"}, {0.999, "1.00"}}) {
    o.logo_opacity = opacity;
    EXPECT_THAT(build_export_filter_graph(o), ::testing::HasSubstr("aa=" + text + "[logo]")) << opacity;
  }
}

// Colons and backslashes get a backslash before them, and an apostrophe is dropped, since the
// value is written inside single quotes.
TEST(FilterGraph, EscapesTheFontsFolderForTheOptionParser) {
  EXPECT_EQ(escape_filter_value("C:/Windows/Fonts"), "C\\:/Windows/Fonts");
  EXPECT_EQ(escape_filter_value("/a\\b/it's"), "/a\\\\b/its");
}

// The base is a video with no logo, no dub, no known audio codec, no duration, no subtitle track,
// and the placeholder graph "GRAPH".
ExportArgs base_args() {
  return ExportArgs{"/v/in.mp4", false, std::nullopt, "GRAPH", std::nullopt, std::nullopt, "/out/film.mp4", {}};
}

// This is the burn layout: extra inputs after the video, the encoded picture, the audio options,
// then faststart, progress on stdout and the output last.
std::vector<std::string> expected_args(std::vector<std::string> inputs, std::vector<std::string> audio) {
  std::vector<std::string> args{"-y", "-hide_banner", "-i", "/v/in.mp4"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-filter_complex", "GRAPH", "-map", "[vout]", "-c:v", "libx264", "-preset", "veryfast",
                           "-crf", "18", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), audio.begin(), audio.end());
  args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out/film.mp4"});
  return args;
}

// With no known codec, only "0:a?" is mapped, so a video without audio still exports, and ffmpeg
// picks the codec. A lowercase MP4-copyable codec is copied, and anything else, even "AAC", is
// re-encoded to 192k AAC. The logo is input 1, so a dub is input 2 with it and 1 without. A dub
// replaces the video's audio, is always re-encoded, and with a known duration is cut by -t to
// three decimals (95.25 → "95.250").
TEST(ExportArgs, AudioRulesAndInputOrder) {
  auto a = base_args();
  EXPECT_THAT(build_export_args(a), ElementsAreArray(expected_args({}, {"-map", "0:a?"})));
  a.audio_codec = "aac";
  EXPECT_THAT(build_export_args(a), ElementsAreArray(expected_args({}, {"-map", "0:a?", "-c:a", "copy"})));
  a.audio_codec = "AAC";
  EXPECT_THAT(build_export_args(a),
              ElementsAreArray(expected_args({}, {"-map", "0:a?", "-c:a", "aac", "-b:a", "192k"})));
  a.audio_codec = "opus";
  a.logo = true;
  EXPECT_THAT(build_export_args(a),
              ElementsAreArray(expected_args({"-i", "logo.png"}, {"-map", "0:a?", "-c:a", "aac", "-b:a", "192k"})));
  a.dub = "/d/dub.wav";
  a.duration = 95.25;
  EXPECT_THAT(build_export_args(a),
              ElementsAreArray(expected_args({"-i", "logo.png", "-i", "/d/dub.wav"},
                                             {"-map", "2:a:0", "-c:a", "aac", "-b:a", "192k", "-t", "95.250"})));
  a.logo = false;
  a.duration = std::nullopt;
  EXPECT_THAT(build_export_args(a),
              ElementsAreArray(expected_args({"-i", "/d/dub.wav"}, {"-map", "1:a:0", "-c:a", "aac", "-b:a", "192k"})));
  // These names match exactly, so "Aac" is not copyable.
  for (const char* codec : {"aac", "mp3", "ac3", "mp2", "eac3"}) EXPECT_TRUE(is_mp4_copyable_audio_codec(codec));
  for (const char* codec : {"opus", "Aac", "", "vorbis", "flac"}) EXPECT_FALSE(is_mp4_copyable_audio_codec(codec));
}

// A subtitle track: the picture copied unless something is drawn on it, the
// subtitles the last input, whatever came before them.
TEST(ExportArgs, ASubtitleTrackIsTheLastInputAndASecondStream) {
  // The subtitle input comes after all others, so its index counts them: 1 alone, 2 after a dub, 3
  // after logo and dub. The track is mov_text with language chi, the same title in title and
  // handler_name, and the default disposition.
  const auto track_args = [](std::vector<std::string> inputs, std::vector<std::string> picture,
                             std::vector<std::string> audio, int subtitle_input, const std::string& title) {
    std::vector<std::string> args{"-y", "-hide_banner", "-i", "/v/in.mp4"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-f", "srt", "-i", "subs.srt"});
    args.insert(args.end(), picture.begin(), picture.end());
    args.insert(args.end(), audio.begin(), audio.end());
    args.insert(args.end(), {"-map", fmt::format("{}:s:0", subtitle_input), "-c:s", "mov_text", "-metadata:s:s:0",
                             "language=chi", "-metadata:s:s:0", "title=" + title, "-metadata:s:s:0",
                             "handler_name=" + title, "-disposition:s:0", "default"});
    args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out/film.mp4"});
    return args;
  };
  // Without a graph, the first video stream is copied instead of encoded.
  const std::vector<std::string> copied{"-map", "0:v:0", "-c:v", "copy"};
  const std::vector<std::string> encoded{"-filter_complex", "GRAPH",    "-map", "[vout]", "-c:v",     "libx264",
                                         "-preset",         "veryfast", "-crf", "18",     "-pix_fmt", "yuv420p"};
  auto a = base_args();
  a.filter_graph = std::nullopt;
  a.audio_codec = "aac";
  a.subtitle_track = SubtitleTrack{"中文"};
  EXPECT_THAT(build_export_args(a),
              ElementsAreArray(track_args({}, copied, {"-map", "0:a?", "-c:a", "copy"}, 1, "中文")));
  a.dub = "/d/dub.wav";
  a.duration = 12.5;
  EXPECT_THAT(build_export_args(a), ElementsAreArray(track_args(
                                        {"-i", "/d/dub.wav"}, copied,
                                        {"-map", "1:a:0", "-c:a", "aac", "-b:a", "192k", "-t", "12.500"}, 2, "中文")));
  a.logo = true;
  a.filter_graph = "GRAPH";
  a.subtitle_track = SubtitleTrack{"中英双语"};
  EXPECT_THAT(
      build_export_args(a),
      ElementsAreArray(track_args({"-i", "logo.png", "-i", "/d/dub.wav"}, encoded,
                                  {"-map", "2:a:0", "-c:a", "aac", "-b:a", "192k", "-t", "12.500"}, 3, "中英双语")));
  // Without subtitles a copied picture is the same first video stream.
  a = base_args();
  // With no graph and no subtitle track there is only the video input, and the copied picture sits
  // right after it, at positions 4 to 7.
  a.filter_graph = std::nullopt;
  auto args = build_export_args(a);
  EXPECT_EQ(std::ranges::count(args, "-i"), 1);
  EXPECT_THAT(std::vector<std::string>(args.begin() + 4, args.begin() + 8), ElementsAreArray(copied));

  // Copyable video codecs also match only in exact lowercase.
  for (const char* codec : {"h264", "hevc", "av1", "vp9", "mpeg4"}) EXPECT_TRUE(is_mp4_copyable_video_codec(codec));
  for (const char* codec : {"ffv1", "vp8", "mpeg2video", "H264", "", "theora", "prores"}) {
    EXPECT_FALSE(is_mp4_copyable_video_codec(codec)) << codec;
  }
}

// A missing mode means burn. Only the exact words "burn" and "track" are taken, and case, spaces
// and other words are refused with one message.
TEST(ExportArgs, SubtitleModesAndTrackTitles) {
  EXPECT_EQ(subtitle_mode_from(std::nullopt), SubtitleMode::kBurn);
  EXPECT_EQ(subtitle_mode_from("burn"), SubtitleMode::kBurn);
  EXPECT_EQ(subtitle_mode_from("track"), SubtitleMode::kTrack);
  for (const char* other : {"", "Track", " track", "soft", "hard"}) {
    EXPECT_EQ(subtitle_mode_from(std::string(other)).error(), "字幕方式只能是 burn 或 track") << other;
  }
  EXPECT_EQ(subtitle_track_title(false), "中文");
  EXPECT_EQ(subtitle_track_title(true), "中英双语");
}

// The hint matches the exact, case-sensitive ffmpeg text for the subtitles filter only.
// trim_to_option trims ASCII and ideographic (U+3000) spaces, and a blank result counts as absent.
TEST(ExportErrors, HintForAnFfmpegWithoutTheSubtitlesFilter) {
  EXPECT_EQ(missing_subtitles_filter("No such filter: 'subtitles'"),
            "当前 ffmpeg 没有字幕滤镜。请安装带 libass 的完整版，或在左侧重新指定 ffmpeg。");
  EXPECT_EQ(missing_subtitles_filter("No such filter: 'ass'"), std::nullopt);
  EXPECT_EQ(missing_subtitles_filter("no such filter: 'subtitles'"), std::nullopt);
  EXPECT_EQ(missing_subtitles_filter("已取消"), std::nullopt);
  EXPECT_EQ(trim_to_option(std::nullopt), std::nullopt);
  EXPECT_EQ(trim_to_option(" \u3000 "), std::nullopt);
  EXPECT_EQ(trim_to_option(" a b "), "a b");
}

// --- the subtitle file handed to ffmpeg --------------------------------------

TEST(BurnInSrt, WritesTheCuesAsTheProgramReadThem) {
  // Timing lines that other readers take otherwise, each as the cue list reads it.
  struct Case {
    // This is the timing line as found in the file.
    const char* timing;
    const char* written;  // empty: the entry is no cue
  };
  // A missing fraction is ",000". A fraction is read as a fraction (",5" → 500 ms), and extra
  // digits are cut (",1234" → 123). An "mm:ss" time gets hours, '.' is taken as the separator, and
  // text after the end time is dropped. Hours past 99 are kept. Zero-length and reversed cues are
  // dropped, as is an end time too large to read.
  const Case cases[] = {
      {"00:00:01 --> 00:00:03", "00:00:01,000 --> 00:00:03,000"},
      {"00:00:01,5 --> 00:00:03", "00:00:01,500 --> 00:00:03,000"},
      {"00:00:01,1234 --> 00:00:02,2345", "00:00:01,123 --> 00:00:02,234"},
      {"00:01,000 --> 00:02.5", "00:00:01,000 --> 00:00:02,500"},
      {"0:0:1.000 --> 0:0:2.000 X1:10 Y1:20", "00:00:01,000 --> 00:00:02,000"},
      {"1:02:03,004 --> 100:00:00,000", "01:02:03,004 --> 100:00:00,000"},
      {"00:00:02,000 --> 00:00:02,000", ""},
      {"00:00:03,000 --> 00:00:02,000", ""},
      {"00:00:01,000 --> 1e306:00:00", ""},
  };
  for (const auto& c : cases) {
    // Entry number 7 is renumbered 1, CRLF becomes LF, and each cue ends with a blank line.
    const std::string srt = burn_in_srt(fmt::format("7\r\n{}\r\nabc\r\n", c.timing));
    EXPECT_EQ(srt, *c.written ? fmt::format("1\n{}\nabc\n\n", c.written) : "") << c.timing;
  }
}

// Text lines are trimmed. Between CJK characters a space drawn at zero horizontal scale (\fscx0)
// is put in, then the scale is reset, so the renderer can break there with no visible gap. A
// whitespace-only line does not end a cue, so "3" and the timing after it stay text of cue 2. The
// timing-like line gets "{ }" in front, so ffmpeg does not start a new entry. The zero-length cue
// is dropped, and the cues kept are numbered 1 to 3, including the last one, which has no text.
TEST(BurnInSrt, KeepsTheTextAsReadAndNumbersTheKeptCues) {
  const std::string text =
      "1\n00:00:00,000 --> 00:00:01,000\n  第一句  \n second \n\n"
      "2\n00:00:01,000 --> 00:00:01,000\ndropped\n\n"
      "00:00:01,5 --> 00:00:03\n第二句\n   \n3\n00:00:03,000 --> 00:00:04,000\n仍是第二句\n\n"
      "4\n00:00:04,000 --> 00:00:05,000\n";
  EXPECT_EQ(burn_in_srt(text),
            "1\n00:00:00,000 --> 00:00:01,000\n第{ \\fscx0} { \\fscx}一{ \\fscx0} { \\fscx}句\nsecond\n\n"
            "2\n00:00:01,500 --> 00:00:03,000\n第{ \\fscx0} { \\fscx}二{ \\fscx0} { \\fscx}句\n3\n"
            "{ }00:00:03,000 --> 00:00:04,000\n仍{ \\fscx0} { \\fscx}是{ \\fscx0} { \\fscx}第{ \\fscx0} { "
            "\\fscx}二{ \\fscx0} { \\fscx}句\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\n\n");
  // Text with no readable cue gives an empty file.
  EXPECT_EQ(burn_in_srt("no entries\n\n00:00:01 --> x\n"), "");
}

// A bilingual file: every line of a cue after its first (the original under
// the Chinese) at the smaller size, by one tag the renderer keeps to the end
// of the cue.
TEST(BurnInSrt, DrawsABilingualCuesOriginalSmaller) {
  // With a size for the original, a bilingual cue breaks between CJK characters with
  // kZeroWidthWrapPoint. One "{ \fs…}" tag goes before the second line and lasts to the end of the
  // cue. The size is written in its shortest form ("15", "16.5"). A single-line cue gets no tag.
  // In cue 3, "{ }" comes first, then the size tag. In cue 4 the first line holds an unclosed '{',
  // and no tag or break marks are added to that cue.
  const std::string wrap(kZeroWidthWrapPoint);
  const std::string text =
      "1\n00:00:00,000 --> 00:00:01,000\n中文\nThe original\nsecond line\n\n"
      "2\n00:00:01,000 --> 00:00:02,000\nuntranslated\n\n"
      "3\n00:00:02,000 --> 00:00:03,000\n中文\n00:00:05,000 --> 00:00:06,000\n\n"
      "4\n00:00:03,000 --> 00:00:04,000\nnote {\noriginal\n";
  EXPECT_EQ(burn_in_srt(text, 16.5),
            "1\n00:00:00,000 --> 00:00:01,000\n中" + wrap + "文\n{ \\fs16.5}The original\nsecond line\n\n" +
                "2\n00:00:01,000 --> 00:00:02,000\nuntranslated\n\n" + "3\n00:00:02,000 --> 00:00:03,000\n中" + wrap +
                "文\n{ }{ \\fs16.5}00:00:05,000 --> 00:00:06,000\n\n" +
                "4\n00:00:03,000 --> 00:00:04,000\nnote {\noriginal\n\n");
  EXPECT_EQ(burn_in_srt(text, 15.0).find("{ \\fs15}"), burn_in_srt(text, 16.5).find("{ \\fs16.5}"));
  EXPECT_EQ(burn_in_srt(text, std::nullopt), burn_in_srt(text));
  EXPECT_EQ(burn_in_srt(text).find("\\fs1"), std::string::npos);
}

// A track carries the text as it reads: no marks for a renderer, and a line
// that ffmpeg would take for a timing line kept by markup the track drops.
TEST(TrackSrt, KeepsTheEntriesOfTheBurnWithTheTextAsRead) {
  // The track keeps inline <i> markup, trims lines and adds no break marks. A line that reads as a
  // timing, or merely holds " --> ", gets "<i></i>" in front, which the track drops when shown.
  const std::string text =
      "7\r\n00:00:00,5 --> 00:00:01\r\n  第一句，中文  \r\n<i>second</i> line \r\n\r\n"
      "2\n00:00:01,000 --> 00:00:01,000\ndropped\n\n"
      "00:00:01,5 --> 00:00:03\n第二句\n00:00:03,000 --> 00:00:04,000 仍是第二句\na --> b\n\n"
      "4\n00:00:04,000 --> 00:00:05,000\n";
  EXPECT_EQ(track_srt(text),
            "1\n00:00:00,500 --> 00:00:01,000\n第一句，中文\n<i>second</i> line\n\n"
            "2\n00:00:01,500 --> 00:00:03,000\n第二句\n<i></i>00:00:03,000 --> 00:00:04,000 仍是第二句\n"
            "<i></i>a --> b\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\n\n");
  // Text with no cue gives an empty track. In the overlap check after it, the time is cut at every
  // start and end. A 0–3 with D 0.5–1 and B, C 1–2 gives 0–0.5 A, 0.5–1 A D, 1–2 A B b C, and 2–3
  // A. The gap 3–4 has no entry, and the two E cues, 4–5 and 5–6, merge into one 4–6 entry.
  EXPECT_EQ(track_srt("no entries\n"), "");
  // Overlapping cues: one piece of time for each set of cues running, their
  // lines in file order; a piece the same as the one before it is one entry.
  EXPECT_EQ(track_srt("1\n00:00:00,000 --> 00:00:03,000\nA\n\n"
                      "2\n00:00:01,000 --> 00:00:02,000\nB\nb\n\n"
                      "3\n00:00:01,000 --> 00:00:02,000\nC\n\n"
                      "4\n00:00:00,500 --> 00:00:01,000\nD\n\n"
                      "5\n00:00:04,000 --> 00:00:05,000\nE\n\n"
                      "6\n00:00:05,000 --> 00:00:06,000\nE\n"),
            "1\n00:00:00,000 --> 00:00:00,500\nA\n\n"
            "2\n00:00:00,500 --> 00:00:01,000\nA\nD\n\n"
            "3\n00:00:01,000 --> 00:00:02,000\nA\nB\nb\nC\n\n"
            "4\n00:00:02,000 --> 00:00:03,000\nA\n\n"
            "5\n00:00:04,000 --> 00:00:06,000\nE\n\n");
  // Every timing line is the burn's.
  const auto timings = [](const std::string& srt) {
    // This collects the timing field of each cue as the shared SRT reader sees it.
    std::vector<std::string> found;
    subtitle::for_each_srt_cue(srt, [&](const subtitle::SrtCueView& cue) { found.emplace_back(cue.time); });
    return found;
  };
  // Both outputs drop and reformat the same cues, so their timing lines match one for one.
  EXPECT_EQ(timings(track_srt(text)), timings(burn_in_srt(text)));
}

// --- progress lines ----------------------------------------------------------

struct Sent {
  // This is one call of the progress sink: the percent, absent when there is no duration, and the
  // message.
  std::optional<double> percent;
  std::string message;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class ProgressTest : public ::testing::Test {
 protected:
  // The sink records into sent_, and the clock returns now_, so the test moves time by hand,
  // forward and back.
  ExportProgressState state(std::optional<double> duration) {
    return make_export_progress_state(
        duration,
        [this](std::optional<double> p, std::string m) {
          sent_.push_back({p, std::move(m)});
        },
        [this] { return now_; });
  }
  std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
  std::vector<Sent> sent_;
};

// With 120 s, 30 s is 25 %. At +400 ms, 25.5 % is less than a whole point above 25 and is not
// sent. At +200 ms from the last report, 26.08 % is held back by the 300 ms gap, and at +400 ms it
// is sent. The percent is unrounded and the message rounded. A later, smaller time (37.6 %) is
// still reported, and time past the end gives 102 %, not capped.
TEST_F(ProgressTest, WithADurationReportsWholePointsAtMostEvery300ms) {
  auto s = state(120.0);
  parse_ffmpeg_export_progress_line("out_time_us=30000000", s);
  EXPECT_THAT(sent_, ElementsAre(Sent{25.0, "正在导出 25%"}));
  now_ += 400ms;
  parse_ffmpeg_export_progress_line("out_time_us=30600000", s);  // 25.5 %: less than a point
  now_ += 0ms;
  EXPECT_EQ(sent_.size(), 1u);
  now_ -= 200ms;  // 200 ms after the last report
  parse_ffmpeg_export_progress_line("out_time_us=31300000", s);
  EXPECT_EQ(sent_.size(), 1u);
  now_ += 200ms;  // 400 ms after it
  parse_ffmpeg_export_progress_line("out_time_us=31300000", s);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_NEAR(*sent_[1].percent, 26.083, 0.001);
  EXPECT_EQ(sent_[1].message, "正在导出 26%");
  now_ += 1s;
  parse_ffmpeg_export_progress_line("out_time=00:01:00.000000", s);
  EXPECT_EQ(sent_.back(), (Sent{50.0, "正在导出 50%"}));
  now_ += 1s;
  parse_ffmpeg_export_progress_line("out_time_us=45120000", s);  // 37.6 %
  EXPECT_EQ(sent_.back().message, "正在导出 38%");
  now_ += 1s;
  parse_ffmpeg_export_progress_line("out_time_us=122400000", s);  // beyond the end: 102 %
  EXPECT_EQ(sent_.back(), (Sent{102.0, "正在导出 102%"}));
}

// Without a duration, the message shows mm:ss, or h:mm:ss from an hour, and the percent is absent.
// Fractions of a second are cut (3599.999999 s → 59:59), a negative time shows 00:00, and spaces
// around the key and value are allowed. The 300 ms gap counts as passed at exactly 300 ms, and 299
// ms is held back. A duration of 0 stays 0.0 in the state, but counts as none.
TEST_F(ProgressTest, WithoutADurationReportsTheClock) {
  auto s = state(std::nullopt);
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"out_time=00:01:05.500000", "正在导出 01:05"}, {"out_time=01:02:03.000000", "正在导出 1:02:03"},
      {"out_time_us=3599999999", "正在导出 59:59"},   {"out_time_us=-5000000", "正在导出 00:00"},
      {"  out_time_us= 61000000 ", "正在导出 01:01"},
  };
  for (const auto& c : cases) {
    now_ += 300ms;
    parse_ffmpeg_export_progress_line(c.line, s);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back(), (Sent{std::nullopt, c.message})) << c.line;
  }
  const auto count = sent_.size();
  now_ += 299ms;
  parse_ffmpeg_export_progress_line("out_time=00:00:09.000000", s);
  EXPECT_EQ(sent_.size(), count);
  EXPECT_THAT(state(0.0).duration, ::testing::Optional(0.0));  // 0 counts as no duration
}

// Ignored: N/A values, out_time_ms, an out_time without hours, other keys, and "progress=end"
// followed by more text. The trimmed "progress=end" always sends 100 % with the writing message,
// even 10 ms after the last report.
TEST_F(ProgressTest, OtherLinesSendNothingAndTheEndIsNotThrottled) {
  auto s = state(120.0);
  for (const char* line : {"out_time=N/A", "out_time_us=N/A", "out_time_ms=1000000", "progress=continue",
                           "out_time=00:01", "frame=12", "", "progress=end x"}) {
    parse_ffmpeg_export_progress_line(line, s);
  }
  EXPECT_TRUE(sent_.empty());
  parse_ffmpeg_export_progress_line("out_time_us=1000000", s);
  now_ += 10ms;
  parse_ffmpeg_export_progress_line("  progress=end \t", s);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_.back(), (Sent{100.0, "正在写出文件…"}));
}

// --- request checks ------------------------------------------------------------

class PlanExportTest : public ::testing::Test {
 protected:
  // The files only need to exist for the checks, and their bytes are never read as media.
  void SetUp() override {
    video_ = dir_.path() / "in.mp4";
    std::ofstream(video_) << "video";
    dub_ = dir_.path() / "dub.wav";
    std::ofstream(dub_) << "dub";
  }
  // This minimal request passes: the bundled logo alone, and an output in an "out" folder that
  // does not exist yet.
  ExportRequest request() {
    ExportRequest r;
    r.video_path = video_.string();
    r.bundled_logo = true;
    r.output_path = (dir_.path() / "out" / "film.mp4").string();
    return r;
  }
  testing::TempDir dir_{"plan-export"};
  fs::path video_, dub_;
};

// No logo and blank subtitle text fails first, before the empty video path. A folder as the video
// counts as missing. The output must be absolute, end in ".mp4" and have a name before it.
// "//./in.mp4" is the video once normalised. The dub's existence comes next, and the colour last.
// "out/x/../film.mp4" normalises to out/film.mp4, which is neither input, so the colour check is
// reached. In the last case a subtitle path alone gives something to draw, and the colour is still
// checked with the bundled logo off.
TEST_F(PlanExportTest, RefusesInTheOrderOfTheChecks) {
  struct Case {
    std::function<void(ExportRequest&)> change;
    const char* error;
  };
  const auto d = dir_.path().string();
  const Case cases[] = {
      {[](ExportRequest& r) {
         r.bundled_logo = false;
         r.srt_text = " \n ";
         r.video_path = "";
       },
       "请至少选择字幕或 Logo"},
      {[&](ExportRequest& r) { r.video_path = d; }, "找不到视频文件"},
      {[&](ExportRequest& r) { r.video_path = d + "/missing.mp4"; }, "找不到视频文件"},
      {[](ExportRequest& r) { r.output_path = "film.mp4"; }, "导出路径需要是完整路径"},
      {[&](ExportRequest& r) { r.output_path = d + "/out/film.mkv"; }, "导出文件需要是 .mp4"},
      {[&](ExportRequest& r) { r.output_path = d + "/out/film"; }, "导出文件需要是 .mp4"},
      {[&](ExportRequest& r) { r.output_path = d + "/out/.mp4"; }, "导出文件需要是 .mp4"},
      {[&](ExportRequest& r) { r.output_path = d + "//./in.mp4"; }, "导出路径不能和原视频相同"},
      {[&](ExportRequest& r) { r.audio_path = d + "/none.wav"; }, "找不到配音文件"},
      {[&](ExportRequest& r) {
         r.audio_path = dub_.string();
         r.output_path = d + "/out/x/../film.mp4";  // out/film.mp4: neither the video nor the dub
         r.logo_color = "red";
       },
       "Logo 颜色无效，请使用 #RRGGBB"},
      {[&](ExportRequest& r) {
         r.bundled_logo = false;
         r.srt_path = "x.srt";
         r.logo_color = "red";
       },
       "Logo 颜色无效，请使用 #RRGGBB"},
  };
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    const auto plan = plan_export(r);
    ASSERT_FALSE(plan.has_value()) << c.error;
    EXPECT_EQ(plan.error(), c.error);
  }
}

// The page names the export "<stem>_subtitled.mp4": a link of that name to
// the subtitle file or the logo must not make the export replace them.
TEST_F(PlanExportTest, ALinkOfTheOutputsNameToTheSubtitlesOrTheLogoIsRefused) {
  // Links of either kind at the output name count as the input they point to. The subtitle file is
  // shown unchanged afterwards.
  const auto srt = dir_.path() / "subs.srt";
  const auto svg = dir_.path() / "logo.svg";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nx\n";
  std::ofstream(svg) << "<svg/>";
  const auto link = dir_.path() / "in_subtitled.mp4";
  auto r = request();
  r.output_path = link.string();
  r.srt_path = srt.string();
  r.svg_path = svg.string();
  fs::create_symlink(srt, link);
  EXPECT_EQ(plan_export(r).error(), "导出路径不能和字幕文件相同");
  fs::remove(link);
  fs::create_symlink(svg, link);
  EXPECT_EQ(plan_export(r).error(), "导出路径不能和 Logo 文件相同");
  fs::remove(link);
  fs::create_hard_link(svg, link);
  EXPECT_EQ(plan_export(r).error(), "导出路径不能和 Logo 文件相同");
  std::string kept;
  std::getline(std::ifstream(srt), kept);
  EXPECT_EQ(kept, "1");
}

// Audio with an unknown codec passes. No audio, or a probe that fails, becomes "配音文件里没有音频", except
// "已取消", which is passed on as it is.
TEST(DubTrack, AProbeWithoutAudioEndsTheExportInWords) {
  const auto info = [](bool audio, std::optional<std::string> codec) {
    media::MediaInfo m;
    m.has_audio = audio;
    m.audio_codec = std::move(codec);
    return std::expected<media::MediaInfo, std::string>(m);
  };
  const auto failed = [](const char* text) {
    return std::expected<media::MediaInfo, std::string>(std::unexpected(text));
  };
  const struct {
    std::expected<media::MediaInfo, std::string> probe;
    std::optional<std::string> error;
  } cases[] = {
      {info(true, "mp3"), std::nullopt},
      {info(true, std::nullopt), std::nullopt},  // a stream ffprobe names no codec for: ffmpeg says the rest
      {info(false, std::nullopt), "配音文件里没有音频"},
      {failed("无法读取视频信息：Invalid data found when processing input"), "配音文件里没有音频"},
      {failed("已取消"), "已取消"},
  };
  for (const auto& c : cases) EXPECT_EQ(dub_track_error(c.probe), c.error);
}

// Files are compared by identity: a symlink output to the video, a dub and output that are hard
// links of one file, and a dub that is a link to the video are all refused.
TEST_F(PlanExportTest, TheSameFileIsFoundByIdentityToo) {
  const auto link = dir_.path() / "link.mp4";
  fs::create_symlink(video_, link);
  auto r = request();
  r.output_path = link.string();
  EXPECT_EQ(plan_export(r).error(), "导出路径不能和原视频相同");
  const auto hard = dir_.path() / "hard.wav";
  fs::create_hard_link(dub_, hard);
  r = request();
  r.audio_path = hard.string();
  r.output_path = dub_.string() + ".mp4";
  fs::create_hard_link(dub_, dub_.string() + ".mp4");
  EXPECT_EQ(plan_export(r).error(), "配音文件不能和视频或导出文件相同");
  r.output_path = (dir_.path() / "o.mp4").string();
  r.audio_path = link.string();
  EXPECT_EQ(plan_export(r).error(), "配音文件不能和视频或导出文件相同");
}

// tree.same gives other spellings of one file, flagged no_file_name, resolves_now and backslash.
// tree.other gives paths that are not that file.
TEST_F(PlanExportTest, NoSpellingOfAnInputPassesAsTheOutput) {
  const korvinta::testing::FileSpellings tree(dir_.path() / "tree");
  const fs::path video = tree.make_file("src.mp4", "video");
  const fs::path dub = tree.make_file("track.mp4", "dub");
  // Named .mp4 so that only the comparison stands between them and the export.
  const fs::path subtitles = tree.make_file("subs.mp4", "1\n00:00:00,000 --> 00:00:01,000\nx\n");
  const fs::path logo = tree.make_file("logo.mp4", "<svg/>");
  const auto plan_with = [&](const std::string& output, std::optional<std::string> audio) {
    auto r = request();
    r.video_path = video.string();
    r.output_path = output;
    r.audio_path = std::move(audio);
    return plan_export(r);
  };
  const struct {
    const char* name;
    std::function<void(ExportRequest&)> use;
    const char* error;
  } inputs[] = {
      {"subs.mp4", [&](ExportRequest& r) { r.srt_path = subtitles.string(); }, "导出路径不能和字幕文件相同"},
      {"logo.mp4", [&](ExportRequest& r) { r.svg_path = logo.string(); }, "导出路径不能和 Logo 文件相同"},
  };
  for (const auto& input : inputs) {
    for (const auto& s : tree.same(input.name)) {
      // A spelling without a file name fails the ".mp4" check before any comparison, so it cannot
      // show this error.
      if (s.no_file_name) continue;
      auto r = request();
      r.video_path = video.string();
      r.output_path = s.path;
      input.use(r);
      const auto plan = plan_export(r);
      ASSERT_FALSE(plan.has_value()) << s.path;
      EXPECT_EQ(plan.error(), input.error) << s.path;
    }
  }
  // A subtitle file that is not read (the text stands in its place) is no input.
  auto r = request();
  r.video_path = video.string();
  r.srt_text = "1\n00:00:00,000 --> 00:00:01,000\nx\n";
  r.srt_path = subtitles.string();
  r.output_path = subtitles.string();
  // The subtitle text is given, so the path is never read and may equal the output.
  EXPECT_TRUE(plan_export(r).has_value());
  for (const auto& s : tree.same("src.mp4")) {
    const auto plan = plan_with(s.path, std::nullopt);
    ASSERT_FALSE(plan.has_value()) << s.path;
    // Spellings without a file name are refused by the extension check. All others are refused as
    // the video.
    EXPECT_EQ(plan.error(), s.no_file_name ? "导出文件需要是 .mp4" : "导出路径不能和原视频相同") << s.path;
  }
  for (const auto& s : tree.same("track.mp4")) {
    if (s.no_file_name) continue;
    const auto plan = plan_with(s.path, dub.string());
    ASSERT_FALSE(plan.has_value()) << s.path;
    EXPECT_EQ(plan.error(), "配音文件不能和视频或导出文件相同") << s.path;
  }
  // The dub track named in any way that reaches the video.
  for (const auto& s : tree.same("src.mp4")) {
    // Only spellings that reach the video now, and hold no backslash, are expected to match it as
    // a dub.
    if (!s.resolves_now || s.backslash) continue;
    const auto plan = plan_with((dir_.path() / "new" / "out.mp4").string(), s.path);
    ASSERT_FALSE(plan.has_value()) << s.path;
    EXPECT_EQ(plan.error(), "配音文件不能和视频或导出文件相同") << s.path;
  }
  std::string kept;
  std::getline(std::ifstream(video), kept);
  EXPECT_EQ(kept, "video");
  // Every refusal above came before the output folder was created.
  EXPECT_FALSE(fs::exists(tree.v() / "missing")) << "a refused output makes no folder";
  for (const auto& other : tree.other("src.mp4")) {
    const auto plan = plan_with(other, dub.string());
    EXPECT_TRUE(plan.has_value()) << other << ": " << plan.error();
  }
}

// The clamps traced here are font size 12…72, subtitle margin up to 400, logo width 4…40 %,
// opacity 0.15…1 and logo margin up to 400. Paths are trimmed of ASCII and U+3000 spaces, an
// upper-case ".MP4" passes, the text and colour are trimmed, and the output's folders are made.
TEST_F(PlanExportTest, ClampsNumbersMakesPathsAbsoluteAndCreatesTheFolder) {
  auto r = request();
  r.video_path = "  " + video_.string() + " ";
  r.output_path = (dir_.path() / "a" / "b" / "film.MP4").string() + "\u3000";
  r.srt_text = " 1\n00:00:01,000 --> 00:00:02,000\nx ";
  r.srt_path = "/no/such/file.srt";
  r.font_size = 11;
  r.subtitle_margin = 401;
  r.logo_width_percent = 3.5;
  r.logo_opacity = 1.5;
  r.logo_margin = 4000;
  r.logo_color = " #abc ";
  r.logo_position = "bottom-left";
  const auto plan = plan_export(r);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->video, video_);
  EXPECT_EQ(plan->output, dir_.path() / "a" / "b" / "film.MP4");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a" / "b"));
  EXPECT_EQ(plan->subtitle_text, "1\n00:00:01,000 --> 00:00:02,000\nx");
  EXPECT_FALSE(plan->subtitle_file.has_value());  // the text wins; the file is never looked at
  EXPECT_EQ(plan->font_size, 12u);
  EXPECT_EQ(plan->margin_v, 400u);
  EXPECT_EQ(plan->logo_width_percent, 4.0);
  EXPECT_EQ(plan->logo_opacity, 1.0);
  EXPECT_EQ(plan->logo_margin, 400u);
  EXPECT_EQ(plan->logo_color, "#abc");
  EXPECT_EQ(plan->logo_position, "bottom-left");
  r.font_size = 73;
  r.logo_width_percent = 45;
  r.logo_opacity = 0.1;
  EXPECT_EQ(plan_export(r)->font_size, 72u);
  EXPECT_EQ(plan_export(r)->logo_width_percent, 40.0);
  EXPECT_EQ(plan_export(r)->logo_opacity, 0.15);

  // A relative video path is resolved against the program's folder.
  const auto cwd = fs::current_path();
  // The working folder is put back before any assertion, so a failure cannot leave other tests in
  // this folder.
  fs::current_path(dir_.path());
  r.video_path = "in.mp4";
  const auto relative = plan_export(r);
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->video, video_);
}

// The page sends the name of the subtitle file beside its edited text: a
// bilingual file is known by its name, whichever of the two is read.
TEST_F(PlanExportTest, TakesTheSubtitleModeAndKnowsABilingualFileByItsName) {
  // A file name ending ".bilingual.srt", in any case, with a name before it, marks the text
  // bilingual. The path is trimmed first. A bare ".bilingual.srt" or "bilingual.srt" does not
  // count, and neither does a folder of that name.
  auto r = request();
  EXPECT_EQ(plan_export(r)->subtitle_mode, SubtitleMode::kBurn);
  r.subtitle_mode = "track";
  r.srt_text = "1\n00:00:01,000 --> 00:00:02,000\nx";
  EXPECT_EQ(plan_export(r)->subtitle_mode, SubtitleMode::kTrack);
  EXPECT_FALSE(plan_export(r)->bilingual);
  const std::pair<const char*, bool> names[] = {
      {"/v/film.bilingual.srt", true}, {" /v/film.Bilingual.SRT ", true}, {"/v/film.zh.srt", false},
      {"/v/.bilingual.srt", false},    {"/v/bilingual.srt", false},       {"/v/film.bilingual.srt/x.srt", false},
  };
  for (const auto& [name, bilingual] : names) {
    r.srt_path = name;
    EXPECT_EQ(plan_export(r)->bilingual, bilingual) << name;
  }
  // A mode the export does not know is refused before the folder is made.
  r.subtitle_mode = "soft";
  r.output_path = (dir_.path() / "new" / "film.mp4").string();
  EXPECT_EQ(plan_export(r).error(), "字幕方式只能是 burn 或 track");
  EXPECT_FALSE(fs::exists(dir_.path() / "new"));
}

// A regular file stands where a folder is needed, so creating the folders fails, and the system's
// message follows the Chinese prefix.
TEST_F(PlanExportTest, AnUncreatableFolderIsReported) {
  std::ofstream(dir_.path() / "file") << "x";
  auto r = request();
  r.output_path = (dir_.path() / "file" / "sub" / "a.mp4").string();
  EXPECT_THAT(plan_export(r).error(), ::testing::StartsWith("无法创建导出目录："));
}

}  // namespace
}  // namespace korvinta::exporter
