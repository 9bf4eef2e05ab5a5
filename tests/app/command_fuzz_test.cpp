// Seeded random calls of every command of the application's real table, as
// a hostile page could make them: arguments of the right kinds (paths to
// real clips, subtitles, folders, links, a FIFO, odd and overlong names,
// addresses, proxies, choices, records), mixed with wrong types, huge
// numbers, NULs, deep nesting and long texts; now and then two or three calls
// at once, and pause, resume or cancel while a job runs. Everything runs in a
// home folder of its own: the outside programs are real ffmpeg and the
// stand-ins of tests/fakes (no real yt-dlp), and every service and download
// address is a loopback port that refuses, so nothing leaves the machine.
//
// Every call must be answered exactly once, within a bound, with a JSON text
// the page can show; no process the application started may outlive its
// call; nothing may be written outside the home folder. The seed is fixed, so
// a failure repeats; KORVINTA_FUZZ_INPUTS sets the number of calls and
// KORVINTA_FUZZ_SEED another seed for a longer hunt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/register_all.hpp"
#include "commands/command_harness.hpp"
#include "common/crypto.hpp"
#include "files/file_identity.hpp"
#include "platform/webview/bridge.hpp"
#include "sandbox.hpp"
#include "support/clips.hpp"

namespace korvinta::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;

// What an argument holds, which decides what the fuzzer puts there.
enum class Kind {
  kInput,        // a file or folder to read
  kVideo,        // kInput, often a real clip
  kSubtitle,     // kInput, often a real subtitle file
  kLogo,         // kInput, often a real SVG
  kVideoOut,     // kOutput, often a new MP4
  kOutput,       // a file to write
  kFolder,       // a folder to write into
  kUrl,          // a video address
  kProxy,        // a proxy text
  kText,         // free text
  kWav,          // a recording in Base64
  kU32,          // an unsigned count
  kF64,          // a number
  kBool,         // a switch
  kToolKind,     // "ffmpeg" or "ytdlp"
  kPage,         // an account page
  kQuality,      // a download quality
  kLanguage,     // a caption or speech language
  kFont,         // a subtitle font
  kAlign,        // a subtitle alignment
  kColor,        // a colour
  kCorner,       // a logo corner
  kOptSubtitle,  // kSubtitle, or null
  kOptLogo,      // kLogo, or null
  kOptAudio,     // kVideo, or null
  kOptText,      // kText, or null
  kOptColor,     // kColor, or null
  kOptMode,      // a subtitle mode of the export, or null
  kOptOutput,    // kOutput, or null
  kDubRequest,   // dub_video's request
  kTidyRequest,  // tidy_subtitles' request
  kAiService,    // save_ai_service's service
  kFileId,       // the identity of a file, as path_exists gives it
  kOptFileId,    // kFileId, or null
  kOptEncoding,  // a subtitle encoding's name, or null
  kOptEdited,    // save_subtitle's cues, or null
  kOptReading,   // the id of a reading, or null
  kSources,      // batch_add's lines: files, folders, links
  kBatch,        // batch_add's settings
  kOptExisting,  // the batch's choice for files that stand there, or null
  kBatchId,      // a video of the batch
  kOptBatchId    // kBatchId, or null
};

struct Spec {
  std::string name;
  std::vector<std::pair<std::string, Kind>> keys;
};

// Every command the page can call, with its keys in order.
const std::vector<Spec>& command_specs() {
  static const std::vector<Spec> specs = {
      {"account_status", {}},
      {"account_login_cancel", {}},
      {"account_login_reopen", {}},
      {"account_open_page", {{"page", Kind::kPage}}},
      {"omnivoice_status", {}},
      {"dub_cache_status", {}},
      {"clear_dub_cache", {}},
      {"transcribe_status", {}},
      {"set_tool_path", {{"kind", Kind::kToolKind}, {"path", Kind::kInput}}},
      {"reveal_path", {{"path", Kind::kInput}}},
      {"path_exists", {{"path", Kind::kInput}}},
      {"replace_output",
       {{"path", Kind::kOutput},
        {"fileId", Kind::kFileId},
        {"target", Kind::kOutput},
        {"overwriteId", Kind::kOptFileId}}},
      {"discard_output", {{"path", Kind::kOutput}, {"fileId", Kind::kFileId}}},
      {"kept_outputs", {}},
      {"delete_kept_output", {{"path", Kind::kOutput}, {"fileId", Kind::kFileId}}},
      {"save_voice_sample", {{"wavBase64", Kind::kWav}}},
      {"pause_job", {}},
      {"resume_job", {}},
      {"cancel_job", {}},
      {"account_login_start", {}},
      {"account_logout", {}},
      {"account_refresh", {}},
      {"account_usage", {}},
      {"test_proxy", {{"proxy", Kind::kProxy}}},
      {"probe_media", {{"path", Kind::kVideo}}},
      {"list_embedded_subtitles", {{"path", Kind::kVideo}}},
      {"preview_subtitle", {{"path", Kind::kSubtitle}, {"encoding", Kind::kOptEncoding}}},
      {"save_subtitle",
       {{"path", Kind::kOutput},
        {"text", Kind::kOptText},
        {"cues", Kind::kOptEdited},
        {"reading", Kind::kOptReading},
        {"keepOriginal", Kind::kBool}}},
      {"subtitle_encodings", {{"path", Kind::kSubtitle}}},
      {"preview_logo", {{"path", Kind::kLogo}}},
      {"audio_peaks", {{"path", Kind::kVideo}, {"from", Kind::kF64}, {"to", Kind::kF64}, {"columns", Kind::kU32}}},
      {"tool_status", {}},
      {"system_resources", {}},
      {"export_video",
       {{"videoPath", Kind::kVideo},
        {"srtPath", Kind::kOptSubtitle},
        {"srtText", Kind::kOptText},
        {"svgPath", Kind::kOptLogo},
        {"bundledLogo", Kind::kBool},
        {"outputPath", Kind::kVideoOut},
        {"fontSize", Kind::kU32},
        {"subtitleMargin", Kind::kU32},
        {"subtitleMarginLeft", Kind::kU32},
        {"subtitleMarginRight", Kind::kU32},
        {"subtitleFont", Kind::kFont},
        {"subtitleAlign", Kind::kAlign},
        {"subtitleColor", Kind::kColor},
        {"subtitleOutline", Kind::kBool},
        {"subtitleOutlineColor", Kind::kColor},
        {"logoPosition", Kind::kCorner},
        {"logoWidthPercent", Kind::kF64},
        {"logoOpacity", Kind::kF64},
        {"logoMargin", Kind::kU32},
        {"logoColor", Kind::kOptColor},
        {"audioPath", Kind::kOptAudio},
        {"subtitleMode", Kind::kOptMode},
        {"overwriteId", Kind::kOptFileId}}},
      {"dub_video", {{"request", Kind::kDubRequest}, {"overwriteId", Kind::kOptFileId}}},
      {"fetch_video_info", {{"url", Kind::kUrl}, {"proxy", Kind::kProxy}}},
      {"download_video",
       {{"url", Kind::kUrl}, {"outputDir", Kind::kFolder}, {"quality", Kind::kQuality}, {"proxy", Kind::kProxy}}},
      {"list_captions", {{"url", Kind::kUrl}, {"proxy", Kind::kProxy}}},
      {"download_captions",
       {{"url", Kind::kUrl},
        {"outputDir", Kind::kFolder},
        {"language", Kind::kLanguage},
        {"automatic", Kind::kBool},
        {"proxy", Kind::kProxy}}},
      {"extract_embedded_subtitle",
       {{"videoPath", Kind::kVideo},
        {"streamIndex", Kind::kU32},
        {"outputPath", Kind::kOptOutput},
        {"overwriteId", Kind::kOptFileId}}},
      {"transcribe_media",
       {{"mediaPath", Kind::kVideo},
        {"proxy", Kind::kProxy},
        {"outputPath", Kind::kOptOutput},
        {"overwriteId", Kind::kOptFileId}}},
      {"tidy_subtitles",
       {{"request", Kind::kTidyRequest},
        {"proxy", Kind::kProxy},
        {"overwriteId", Kind::kOptFileId},
        {"bilingualOverwriteId", Kind::kOptFileId}}},
      {"ai_service_status", {}},
      {"save_ai_service", {{"service", Kind::kAiService}}},
      {"test_ai_service", {{"proxy", Kind::kProxy}}},
      {"list_ai_models", {{"proxy", Kind::kProxy}}},
      {"install_omnivoice", {{"proxy", Kind::kProxy}}},
      {"check_omnivoice_model", {{"proxy", Kind::kProxy}}},
      {"install_separator", {{"proxy", Kind::kProxy}}},
      {"install_tools", {}},
      {"batch_add", {{"sources", Kind::kSources}, {"settings", Kind::kBatch}, {"proxy", Kind::kProxy}}},
      {"batch_state", {}},
      {"batch_start", {{"existing", Kind::kOptExisting}, {"proxy", Kind::kProxy}}},
      {"batch_pause", {}},
      {"batch_continue", {{"id", Kind::kOptBatchId}, {"proxy", Kind::kProxy}}},
      {"batch_retry", {{"id", Kind::kBatchId}}},
      {"batch_remove", {{"id", Kind::kBatchId}}},
  };
  return specs;
}

// The files of the home folder the fuzzer points at.
struct Places {
  // Real clips, subtitles and a logo, so bodies run to their end.
  std::vector<std::string> videos;
  std::vector<std::string> subtitles;
  std::string logo;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> folders;
  std::vector<std::string> urls;
  std::vector<std::string> proxies;
  std::vector<std::string> ai_bases;
  std::string wav_base64;
};

std::string write_file(const fs::path& path, const std::string& bytes, unsigned mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
  return path.string();
}

// A WAV of a tenth of a second of silence, 16-bit mono at 48 kHz.
std::string tiny_wav() {
  const std::uint32_t samples = 4800;
  const std::uint32_t data = samples * 2;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(48000) + u32(96000) + u16(2) + u16(16) +
         "data" + u32(data) + std::string(data, '\0');
}

Places make_places(const testing::CommandSandbox& sandbox) {
  const fs::path home = sandbox.home();
  Places p;
  const fs::path media = home / "media";
  fs::create_directories(media);
  fs::copy_file(korvinta::testing::mp4_with_aac(), media / "clip.mp4");
  fs::copy_file(korvinta::testing::mkv_with_subtitles(), media / "subs.mkv");
  const std::string srt = write_file(media / "sub.srt", korvinta::testing::small_srt());
  write_file(media / "gbk.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xc4\xe3\xba\xc3\n");
  write_file(media / "logo.svg",
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
  write_file(media / "notes.txt", "not a video\n");
  write_file(media / "empty.srt", "");
  write_file(media / "victim.sh", "#!/bin/sh\necho mine\n", 0755);
  write_file(media / "字幕 文件.srt", korvinta::testing::small_srt());
  write_file(media / "-dash.srt", korvinta::testing::small_srt());
  write_file(media / (std::string(240, 'n') + ".srt"), korvinta::testing::small_srt());
  ::mkfifo((media / "fifo.srt").c_str(), 0644);
  fs::create_symlink(media / "clip.mp4", media / "link.mp4");
  fs::create_symlink(media / "victim.sh", media / "link.srt");
  fs::create_symlink(media / "gone.mp4", media / "dangling.mp4");
  fs::create_directories(home / "out");
  fs::create_directories(home / "readonly");
  ::chmod((home / "readonly").c_str(), 0555);

  const std::string m = media.string();
  p.videos = {m + "/clip.mp4", m + "/subs.mkv"};
  p.subtitles = {srt, m + "/gbk.srt"};
  p.logo = m + "/logo.svg";
  p.inputs = {m + "/clip.mp4",
              m + "/subs.mkv",
              srt,
              m + "/gbk.srt",
              m + "/logo.svg",
              m + "/notes.txt",
              m + "/empty.srt",
              m + "/victim.sh",
              m + "/字幕 文件.srt",
              m + "/" + std::string(240, 'n') + ".srt",
              m + "/fifo.srt",
              m + "/link.mp4",
              m + "/link.srt",
              m + "/dangling.mp4",
              m + "/missing.mp4",
              m,
              home.string(),
              "media/clip.mp4",
              "./media/sub.srt",
              "media/-dash.srt",
              "-dash.srt",
              m + "/../media/clip.mp4",
              "  " + m + "/clip.mp4\t",
              "~/media/clip.mp4",
              "",
              "   ",
              m + "/" + std::string(300, 'x'),
              m + "/" + std::string(5000, 'y'),
              m + "/clip.mp4/",
              m + "/clip.mp4\n",
              "file://" + m + "/clip.mp4",
              m + "\\clip.mp4",
              "/usr/bin/ffmpeg",
              (sandbox.bin() / "yt-dlp").string()};
  const std::string o = (home / "out").string();
  p.outputs = {o + "/a.srt",
               o + "/b.SRT",
               o + "/c.mp4",
               o + "/d.mp3",
               o + "/e.mkv",
               o + "/f.txt",
               o + "/g",
               o + "/.srt",
               o + "/new/h.srt",
               o + "/new/../i.mp4",
               o,
               m + "/clip.mp4",
               m + "/sub.srt",
               m + "/link.srt",
               m + "/victim.sh",
               "rel.srt",
               "out/j.mp4",
               "",
               "  ",
               (home / "readonly/k.srt").string(),
               o + "/漢字.srt",
               o + "/" + std::string(250, 'l') + ".srt",
               o + "/" + std::string(300, 'l') + ".srt",
               m + "/fifo.srt",
               o + "/x.srt/y.srt"};
  p.folders = {o,
               (home / "Downloads").string(),
               (home / "out/new").string(),
               m + "/notes.txt",
               "",
               "out",
               (home / "readonly").string(),
               o + "/a<b",
               o + "/trailing. ",
               m + "/missing/deeper"};
  const std::string port = std::to_string(sandbox.refusing_port());
  p.urls = {"https://www.youtube.com/watch?v=abcdefghijk",
            "https://youtu.be/abcdefghijk",
            "http://127.0.0.1:" + port + "/watch?v=abcdefghijk",
            "https://www.youtube.com/watch?v=abcdefghijk&list=x",
            "https://www.youtube.com/@someone",
            "javascript:alert(1)",
            "file:///etc/passwd",
            "-o/tmp/x",
            "",
            "https://user:pw@www.youtube.com/watch?v=abcdefghijk",
            "https://www.youtube.com\\@127.0.0.1/watch?v=abcdefghijk",
            "https://www.youtube.com/watch?v=" + std::string(5000, 'a'),
            "https://www.youtube.com/watch?v=abcdefghijk\r\nX: y"};
  // Only loopback addresses and texts no resolver would be asked about.
  p.proxies = {"",
               "http://127.0.0.1:" + port,
               "socks5://127.0.0.1:" + port,
               "socks5h://127.0.0.1:" + port,
               "127.0.0.1:" + port,
               "http://user:pw@127.0.0.1:" + port,
               "http://[::1]:" + port,
               "http://127.0.0.1:99999",
               "ftp://127.0.0.1:" + port,
               "http://",
               "::::",
               "http://127.0.0.1:" + port + "\r\nX-Injected: yes",
               "  "};
  // Addresses of an own AI service that are taken are on this machine only.
  p.ai_bases = {"http://127.0.0.1:" + port + "/v1",
                "http://localhost:" + port + "/v1/chat/completions/",
                "",
                "ftp://127.0.0.1:" + port,
                "https://user:pw@127.0.0.1:" + port + "/v1",
                "http://127.0.0.1:" + port + "/v1?x=1",
                "http://127.0.0.1:" + port + "/v1\r\nX: y"};
  p.wav_base64 = common::base64_encode(tiny_wav());
  return p;
}

class ArgumentFuzzer {
 public:
  ArgumentFuzzer(std::uint64_t seed, const Places& places) : rng_(seed), places_(places) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int one_in) { return pick(one_in) == 0; }
  template <typename T>
  const T& one_of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
  }

  // A command to call. A sign-out ends the stored sign-in for the rest of
  // the run, so it comes seldom: the tidy job and the account commands then
  // mostly reach the (refusing) service.
  const Spec& command() {
    const Spec* spec = &one_of(command_specs());
    while (spec->name == "account_logout" && !chance(10)) spec = &one_of(command_specs());
    return *spec;
  }

  // The arguments of a call: an object with every key of its kind (so most
  // calls reach the body), or with one or a few keys missing, of another
  // type or with a NUL; now and then extra keys; rarely no object at all.
  json arguments(const Spec& spec) {
    if (chance(40)) return hostile(0);
    json args = json::object();
    for (const auto& [key, kind] : spec.keys) args[key] = value(kind);
    if (!spec.keys.empty() && !chance(3)) {
      for (int i = chance(4) ? 1 + pick(3) : 1; i > 0; --i) {
        const auto& [key, kind] = spec.keys[static_cast<std::size_t>(pick(static_cast<int>(spec.keys.size())))];
        switch (pick(3)) {
          case 0: args.erase(key); break;
          case 1: args[key] = hostile(0); break;
          default: args[key] = with_nul(value(kind)); break;
        }
      }
    }
    if (chance(10)) args[random_text(8)] = hostile(0);
    return args;
  }

 private:
  json value(Kind kind) {
    switch (kind) {
      case Kind::kInput: return one_of(places_.inputs);
      case Kind::kVideo: return chance(2) ? one_of(places_.videos) : one_of(places_.inputs);
      case Kind::kSubtitle: return chance(2) ? one_of(places_.subtitles) : one_of(places_.inputs);
      case Kind::kLogo: return chance(2) ? places_.logo : one_of(places_.inputs);
      case Kind::kOutput: return one_of(places_.outputs);
      case Kind::kVideoOut: return chance(2) ? places_.outputs[2] : one_of(places_.outputs);
      case Kind::kFolder: return one_of(places_.folders);
      case Kind::kUrl: return one_of(places_.urls);
      case Kind::kProxy: return one_of(places_.proxies);
      case Kind::kText: return text();
      case Kind::kWav:
        return one_of<std::string>({places_.wav_base64, places_.wav_base64.substr(0, 40), "UklGRg==", "!!!", "",
                                    common::base64_encode(random_text(2000)), "====", places_.wav_base64 + "="});
      case Kind::kU32: return one_of<json>({0, 1, 22, 48, 200, 4294967295u, 65535, 3});
      case Kind::kF64: return one_of<json>({0, 14, 0.9, -1, 1e308, -1e308, 1e-320, 100, 100.5, 1.0, 50});
      case Kind::kBool: return chance(2);
      case Kind::kToolKind: return one_of<std::string>({"ffmpeg", "ytdlp", "whisper", "", "FFMPEG"});
      case Kind::kPage: return one_of<std::string>({"account", "ai-usage", "", "../../x", "https://x"});
      case Kind::kQuality: return one_of<std::string>({"best", "1080", "720", "480", "", "bv*+ba; rm -rf"});
      case Kind::kLanguage: return one_of<std::string>({"en", "zh-Hans", "zh", "ja", "", "auto", "xx-日本"});
      case Kind::kFont: return one_of<std::string>({"microsoft-yahei", "simhei", "", "Noto':x=1", "字体"});
      case Kind::kAlign: return one_of<std::string>({"center", "left", "right", "", "middle"});
      case Kind::kColor: return one_of<std::string>({"#ffffff", "#000000", "#FF00aa", "red", "#fff", "", "#12345g"});
      case Kind::kCorner: return one_of<std::string>({"top-right", "top-left", "bottom-left", "bottom-right", "x"});
      case Kind::kOptSubtitle: return chance(3) ? json(nullptr) : value(Kind::kSubtitle);
      case Kind::kOptLogo: return chance(3) ? json(nullptr) : value(Kind::kLogo);
      case Kind::kOptAudio: return chance(2) ? json(nullptr) : value(Kind::kVideo);
      case Kind::kOptText: return chance(2) ? json(nullptr) : value(Kind::kText);
      case Kind::kOptOutput: return chance(2) ? json(nullptr) : value(Kind::kOutput);
      case Kind::kOptColor: return chance(3) ? json(nullptr) : value(Kind::kColor);
      case Kind::kOptMode: return chance(3) ? json(nullptr) : json(one_of<std::string>({"burn", "track", "", "Track"}));
      case Kind::kSources: {
        json lines = json::array();
        for (int i = 1 + pick(3); i > 0; --i) {
          lines.push_back(chance(3)   ? json(one_of(places_.urls))
                          : chance(3) ? json(one_of(places_.folders))
                                      : value(Kind::kVideo));
        }
        return lines;
      }
      case Kind::kBatch: return batch_settings();
      case Kind::kOptExisting: return one_of<json>({nullptr, "number", "replace", "skip", "", "overwrite"});
      case Kind::kBatchId: return one_of<json>({1, 2, 3, 0, -1, 4294967296LL, 1.5});
      case Kind::kOptBatchId: return chance(2) ? json(nullptr) : value(Kind::kBatchId);
      case Kind::kDubRequest: return dub_request();
      case Kind::kTidyRequest: return tidy_request();
      case Kind::kAiService: return ai_service();
      case Kind::kFileId: return file_id();
      case Kind::kOptFileId: return chance(2) ? json(nullptr) : file_id();
      case Kind::kOptEncoding:
        return one_of<json>({nullptr, "windows-1252", "GBK", "UTF-16LE", "UTF-32BE", "UTF-7", "", "ISO-2022-JP"});
      case Kind::kOptEdited: return chance(3) ? json(nullptr) : edited_cues();
      case Kind::kOptReading: return one_of<json>({nullptr, 0, 1, 2, -1, 4294967295u, 1e300});
    }
    return nullptr;
  }

  // The identity of one of the outputs (as the page would hold it), or a text
  // that names none.
  json file_id() {
    if (chance(2)) {
      if (auto identity = files::replaceable_file(one_of(places_.outputs))) return files::identity_text(*identity);
    }
    return one_of<std::string>({"", "0-0-0-0", "zz", "1-2-3--4", "ffffffffffffffffff-0-0-0"});
  }

  json text() {
    switch (pick(8)) {
      case 0: return "";
      case 1: return korvinta::testing::small_srt();
      case 2: return "1\n00:00:01,000 --> 00:00:02,000\n字幕\0内容\n"s;
      case 3: return std::string(200'000, 'x');
      case 4: return "\xff\xfe bytes that are no UTF-8 \xc3";
      default: return random_text(1 + pick(80));
    }
  }

  json cue() {
    const json start = one_of<json>({0, 1, 1.5, -1, 1e9, 43'200, 43'199.5, 2.5, 1e308});
    const json end = one_of<json>({1, 2, 2.5, 0, 1e9, 43'201, 3, 1e308});
    if (chance(6)) return json::array({text(), start, end});
    if (chance(20)) return hostile(2);
    return json{{"text", chance(10) ? hostile(3) : text()}, {"start", start}, {"end", end}};
  }

  json cues() {
    json list = json::array();
    for (int i = pick(6); i > 0; --i) list.push_back(cue());
    return list;
  }

  using Members = std::vector<std::pair<std::string, json>>;

  // The page's cues with the origins a reading gave them, in and out of order.
  json edited_cues() {
    json list = json::array();
    for (int i = pick(6); i > 0; --i) {
      const json cue_time = chance(2) ? json("00:00:01,000 --> 00:00:02,000") : json(text());
      list.push_back(mangle_record(
          {{"origin", one_of<json>({nullptr, 0, 1, 5, -1, 4294967296.0})}, {"text", text()}, {"time", cue_time}}));
    }
    return list;
  }

  json dub_request() {
    if (chance(25)) return hostile(1);
    return mangle_record({{"videoPath", value(Kind::kVideo)},
                          {"outputPath", value(Kind::kOutput)},
                          {"voice", one_of<std::string>({"female", "male", "clone", "", "robot"})},
                          {"refAudio", value(Kind::kVideo)},
                          {"refText", text()},
                          {"audioOnly", chance(2)},
                          {"continuous", chance(2)},
                          {"proxy", value(Kind::kProxy)},
                          {"language", value(Kind::kLanguage)},
                          {"cues", cues()},
                          {"background", one_of<std::string>({"replace", "duck", "separate", "", "both"})}});
  }

  // The steps ticked and the studio's settings for them, as the batch page sends them.
  json batch_settings() {
    if (chance(25)) return hostile(1);
    json style =
        chance(3) ? hostile(1) : json{{"fontSize", value(Kind::kU32)}, {"subtitleMode", value(Kind::kOptMode)}};
    return mangle_record({{"outputDir", value(Kind::kFolder)},
                          {"subtitles", one_of<std::string>({"captions-or-speech", "speech", "", "video"})},
                          {"captionLanguage", value(Kind::kLanguage)},
                          {"translate", chance(2)},
                          {"dub", chance(4)},
                          {"export", chance(2)},
                          {"reviewAfterSubtitles", chance(3)},
                          {"voice", {{"voice", "female"}, {"refAudio", value(Kind::kVideo)}}},
                          {"exportStyle", style},
                          {"existing", value(Kind::kOptExisting)}});
  }

  json tidy_request() {
    if (chance(25)) return hostile(1);
    return mangle_record({{"outputPath", value(Kind::kOutput)},
                          {"cues", cues()},
                          {"bilingual", value(Kind::kBool)},
                          {"bilingualPath", value(Kind::kOptOutput)}});
  }

  // The own service's settings; every address that is taken is on this
  // machine, so no request leaves it.
  json ai_service() {
    if (chance(25)) return hostile(1);
    const json key = one_of<json>({nullptr, "", "sk-fuzz-0123456789", "a b", "k\r\nX: y"});
    return mangle_record({{"mode", one_of<std::string>({"own", "account", "", "cloud"})},
                          {"baseUrl", one_of(places_.ai_bases)},
                          {"model", one_of<std::string>({"m", "", "x\x07", "qwen2.5:7b"})},
                          {"chunkChars", value(Kind::kU32)},
                          {"apiKey", key}});
  }

  // A record by names, with a member missing, of another type or with a NUL;
  // or the array form in declared order, cut short or too long.
  json mangle_record(Members members) {
    if (chance(4)) {
      auto& [key, member] = members[static_cast<std::size_t>(pick(static_cast<int>(members.size())))];
      switch (pick(3)) {
        case 0: key = random_text(3); break;
        case 1: member = hostile(2); break;
        default: member = with_nul(member); break;
      }
    }
    if (!chance(5)) {
      json record = json::object();
      for (auto& [key, member] : members) record[key] = std::move(member);
      return record;
    }
    json array = json::array();
    for (auto& [key, member] : members) array.push_back(std::move(member));
    if (chance(2)) array.erase(array.size() - 1);
    if (chance(3)) array.push_back(hostile(2));
    return array;
  }

  json with_nul(json value) {
    if (!value.is_string()) return value;
    std::string text = value.get<std::string>();
    text.insert(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)),
                one_of<std::string>({"\0"s, "\0.srt"s}));
    return text;
  }

  std::string random_text(int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      switch (pick(12)) {
        case 0: out += "字幕"; break;
        case 1: out += static_cast<char>(pick(32)); break;
        case 2: out += "\u3000"; break;
        case 3: out += "😀"; break;
        default: out += static_cast<char>('a' + pick(26));
      }
    }
    return out;
  }

  json hostile(int depth) {
    switch (pick(16)) {
      case 0: return nullptr;
      case 1: return chance(2);
      case 2: return one_of<json>({-1, 4294967296LL, std::numeric_limits<std::int64_t>::min()});
      case 3: return std::numeric_limits<std::uint64_t>::max();
      case 4: return one_of<json>({1e308, -1e308, 0.5, -0.0, 2.5, 5e-324});
      case 5: return "";
      case 6: return "\0"s;
      case 7: return random_text(1 + pick(40));
      case 8: return std::string(chance(8) ? 1'000'000 : 70'000, chance(2) ? 'a' : '\0');
      case 9: {
        // Deep, within what the message reader takes.
        json nested = 1;
        for (int i = 40 + pick(200); i > 0; --i) nested = chance(2) ? json::array({nested}) : json{{"a", nested}};
        return nested;
      }
      case 10: return json::array();
      case 11: return json::object();
      case 12: {
        json big = json::array();
        for (int i = 0; i < 20'000; ++i) big.push_back(i);
        return big;
      }
      default: {
        if (depth > 3) return random_text(4);
        json mixed = chance(2) ? json::array() : json::object();
        for (int i = pick(5); i > 0; --i) {
          if (mixed.is_array()) {
            mixed.push_back(hostile(depth + 1));
          } else {
            mixed[random_text(3)] = hostile(depth + 1);
          }
        }
        return mixed;
      }
    }
  }

  std::mt19937_64 rng_;
  const Places& places_;
};

// A rejection the page can show: a non-empty text, or a record with one.
bool readable_rejection(const json& value) {
  if (value.is_string()) return !value.get<std::string>().empty();
  return value.is_object() && value.contains("message") && value["message"].is_string() &&
         !value["message"].get<std::string>().empty();
}

// Words of an exception that left a body, instead of a text of ours.
bool leaks_an_exception(const std::string& text) {
  for (const char* word : {"std::", "basic_string", "json.exception", "bad_alloc", "filesystem error", "bad_optional",
                           "vector::", "stoi", "stod"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

class CommandFuzz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The clips are made with the real ffmpeg before PATH changes.
    korvinta::testing::mp4_with_aac();
    korvinta::testing::mkv_with_subtitles();
    real_home_before_ = look_outside();
    cwd_ = fs::current_path();
    cwd_before_ = testing::TreeLook::of(cwd_, 0);
    const fs::path fakes = fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes";
    sandbox_ = std::make_unique<testing::CommandSandbox>(
        std::vector<std::pair<std::string, fs::path>>{{"ffmpeg", "/usr/bin/ffmpeg"},
                                                      {"ffprobe", "/usr/bin/ffprobe"},
                                                      {"yt-dlp", fakes / "yt-dlp-fake"},
                                                      {"whisper-cli", fakes / "whisper-cli"},
                                                      {"nvidia-smi", fakes / "nvidia-smi"}});
    places_ = std::make_unique<Places>(make_places(*sandbox_));
    // A stored sign-in, so the account commands and the tidy job go as far
    // as the (refusing) service; a sign-out in between takes it away.
    const fs::path data = sandbox_->home() / ".local/share/korvinta";
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    write_file(data / "account.json",
               json{{"token", "fuzz-token"},
                    {"status", {{"user", {{"name", "fuzz"}}}}},
                    {"checkedAtMs", 0},
                    {"checkFailed", false}}
                   .dump(),
               0600);
    // Relative paths land in the home folder too.
    fs::current_path(sandbox_->home());
  }

  static void TearDownTestSuite() {
    fs::current_path(cwd_);
    places_.reset();
    sandbox_.reset();
  }

  // Nothing was written outside the home folder: the sandbox holds only it
  // and the programs' folder, and the test's own folder and the user's real
  // home folder are as they were.
  static void expect_nothing_written_outside() {
    fs::current_path(cwd_);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(sandbox_->root())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bin", "home"}));
    const auto cwd_after = testing::TreeLook::of(cwd_, 0);
    EXPECT_EQ(cwd_before_, cwd_after) << ::testing::PrintToString(testing::TreeLook::changes(cwd_before_, cwd_after));
    EXPECT_EQ(real_home_before_, look_outside()) << "something was written in the real home folder";
  }

  // The names in the user's real home folder and its data and settings
  // folders, where the application keeps its own files.
  static std::set<std::string> look_outside() {
    std::set<std::string> names;
    const fs::path home = testing::CommandSandbox::real_home_folder();
    if (home.empty()) return names;
    std::error_code ec;
    for (const fs::path& folder : {home, home / ".local/share", home / ".config"}) {
      for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().string());
    }
    return names;
  }

  // Waits for the processes the application started to be gone; kills and
  // names those still there after the grace.
  std::vector<pid_t> strays_after_grace() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto strays = sandbox_->stray_processes();
    while (!strays.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      strays = sandbox_->stray_processes();
    }
    for (const pid_t pid : strays) ::kill(pid, SIGKILL);
    return strays;
  }

  static std::unique_ptr<testing::CommandSandbox> sandbox_;
  static std::unique_ptr<Places> places_;
  static fs::path cwd_;
  static testing::TreeLook cwd_before_;
  static std::set<std::string> real_home_before_;
};

std::unique_ptr<testing::CommandSandbox> CommandFuzz::sandbox_;
std::unique_ptr<Places> CommandFuzz::places_;
fs::path CommandFuzz::cwd_;
testing::TreeLook CommandFuzz::cwd_before_;
std::set<std::string> CommandFuzz::real_home_before_;

struct Call {
  std::string name;
  std::string message;
  std::shared_ptr<commands::testing::WaitingResolver> resolver;
};

TEST_F(CommandFuzz, EveryCallIsAnsweredOnceInTimeAndLeavesNothingBehind) {
  commands::testing::CommandHarness h;
  register_all_commands(h.table);
  // The fuzzer knows every command of the table, and each by its kind.
  ASSERT_EQ(h.table.size(), command_specs().size());
  std::map<std::string, commands::CommandTable::Kind> kinds;
  for (const auto& spec : command_specs()) {
    const auto* entry = h.table.find(spec.name);
    ASSERT_NE(entry, nullptr) << spec.name;
    kinds[spec.name] = entry->kind;
  }

  const char* configured_inputs = std::getenv("KORVINTA_FUZZ_INPUTS");
  const char* configured_seed = std::getenv("KORVINTA_FUZZ_SEED");
  const long inputs = configured_inputs ? std::strtol(configured_inputs, nullptr, 10) : 300;
  const std::uint64_t seed = configured_seed ? std::strtoull(configured_seed, nullptr, 10) : 27;
  ArgumentFuzzer fuzzer(seed, *places_);
  std::vector<Call> all;
  std::map<std::string, int> answered;
  constexpr auto kBound = 60s;

  // Sends one call through the message reader and the dispatcher.
  const auto send = [&](const std::string& name, const json& args) -> std::optional<Call> {
    const std::string text =
        json{{"kind", "invoke"}, {"cmd", name}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace);
    auto message = platform::parse_bridge_message(text);
    if (!message) return std::nullopt;  // the reader refused it: nothing to answer
    auto* invoke = std::get_if<platform::InvokeMessage>(&*message);
    if (invoke == nullptr) return std::nullopt;
    auto resolver = std::make_shared<commands::testing::WaitingResolver>();
    platform::InvokeCall call{invoke->cmd, std::move(invoke->args), resolver, h.sink};
    EXPECT_TRUE(h.dispatcher().dispatch_command(call)) << name;
    if (kinds[name] == commands::CommandTable::Kind::kSync) {
      EXPECT_TRUE(resolver->answered()) << name << " is answered before the dispatcher returns";
    }
    return Call{name, text.size() > 600 ? text.substr(0, 600) + "…" : text, resolver};
  };

  // One step: the calls given (sent together), the page's job controls
  // while a job may run, then every answer and the processes left.
  const auto run_step = [&](long step, const std::vector<const Spec*>& planned) {
    std::vector<Call> calls;
    bool job_started = false;
    for (const Spec* spec : planned) {
      if (auto call = send(spec->name, fuzzer.arguments(*spec))) {
        job_started |= kinds[spec->name] == commands::CommandTable::Kind::kJob;
        calls.push_back(std::move(*call));
      }
    }
    // A pause is always followed by a resume, as the page sends at the end
    // of every flow.
    bool paused = false;
    if (job_started && fuzzer.chance(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fuzzer.pick(40)));
      const std::string control = fuzzer.one_of<std::string>({"pause_job", "resume_job", "cancel_job"});
      paused = control == "pause_job";
      if (auto call = send(control, json::object())) calls.push_back(std::move(*call));
    }
    if (paused || h.state->paused.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fuzzer.pick(40)));
      if (auto call = send("resume_job", json::object())) calls.push_back(std::move(*call));
    }
    // The batch runs past its commands' answers: a paused one goes on, and
    // its run is waited for before the processes are counted.
    const auto batch_settles = [&] {
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto look = h.call("batch_state");
        const json batch = look.ok ? json::parse(look.json) : json::object();
        if (!batch.value("running", false)) return true;
        if (batch.value("paused", false)) (void)h.call("batch_continue");
        std::this_thread::sleep_for(20ms);
      }
      return false;
    };
    for (auto& call : calls) {
      const auto answer = call.resolver->wait(kBound);
      ASSERT_TRUE(answer.has_value()) << "step " << step << ": no answer within the bound to " << call.message;
      ASSERT_TRUE(json::accept(answer->json)) << call.message << " → " << answer->json;
      if (!answer->ok) {
        const json rejection = json::parse(answer->json);
        EXPECT_TRUE(readable_rejection(rejection)) << call.message << " → " << answer->json;
        EXPECT_FALSE(leaks_an_exception(answer->json)) << call.message << " → " << answer->json;
      }
      ++answered[call.name];
      all.push_back(std::move(call));
    }
    ASSERT_TRUE(batch_settles()) << "step " << step << ": the batch still runs after the bound";
    const auto strays = strays_after_grace();
    ASSERT_TRUE(strays.empty()) << "step " << step << ": " << strays.size() << " process(es) left running after "
                                << (calls.empty() ? std::string("nothing") : calls.back().message);
  };

  for (long step = 0; step < inputs && !HasFatalFailure(); ++step) {
    std::vector<const Spec*> planned;
    for (int i = fuzzer.chance(8) ? 2 + fuzzer.pick(2) : 1; i > 0; --i) planned.push_back(&fuzzer.command());
    run_step(step, planned);
  }
  // Then each command the draw left out, so every one is reached whatever
  // the number of calls.
  for (const auto& spec : command_specs()) {
    if (!HasFatalFailure() && answered[spec.name] == 0) run_step(inputs, {&spec});
  }
  ASSERT_FALSE(HasFatalFailure());

  // No call is answered twice, not even late.
  h.async_pool.join();
  h.blocking_pool.join();
  for (const auto& call : all) EXPECT_EQ(call.resolver->count(), 1) << call.message;
  EXPECT_TRUE(sandbox_->stray_processes().empty());
  expect_nothing_written_outside();
}

}  // namespace
}  // namespace korvinta::app
