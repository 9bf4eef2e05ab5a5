import { describe, expect, it } from "vitest";

import {
  bilingualOutputPathFor,
  defaultExportPathFor,
  dubAudioOutputPath,
  dubSubtitledOutputPath,
  extractedSubtitlePath,
  fileNameOf,
  isBilingualSubtitlePath,
  joinFolderAndName,
  MAX_NAME_BYTES,
  numberedPath,
  parentFolder,
  pathPieces,
  recognizedSubtitlePath,
  shownPath,
  speechOutputPath,
  subtitledOutputPath,
  tidyOutputPathFor,
} from "@/lib/paths";

describe("output names", () => {
  it.each([
    ["D:\\v\\film.mkv", "eng", 3, "D:\\v\\film.eng.extracted.srt"],
    ["D:\\v\\film.mkv", "en-US", 3, "D:\\v\\film.en-US.extracted.srt"],
    ["D:\\v\\film.mkv", "und", 3, "D:\\v\\film.und.extracted.srt"],
    ["D:\\v\\film.mkv", "", 4, "D:\\v\\film.extracted-4.srt"],
    ["/v/film.mkv", "中文", 4, "/v/film.extracted-4.srt"],
    ["/v/a.b/.mkv", "chi", 2, "/v/a.b/.mkv.chi.extracted.srt"],
    ["/v/", "chi", 2, "/v/video.chi.extracted.srt"],
    ["film.mkv", "x".repeat(40), 2, `film.${"x".repeat(32)}.extracted.srt`],
  ])("the track of %s tagged %s (index %s) is extracted to %s", (video, language, index, path) => {
    expect(extractedSubtitlePath(video, language, index)).toBe(path);
  });

  it.each([
    ["/v/movie.mp4", "/v/movie.recognized.srt"],
    ["D:\\v\\talk.m4a", "D:\\v\\talk.recognized.srt"],
    ["/v/a.b.mkv", "/v/a.b.recognized.srt"],
    ["/v/.hidden", "/v/.hidden.recognized.srt"],
    ["/v/", "/v/speech.recognized.srt"],
    ["/v/noext", "/v/noext.recognized.srt"],
  ])("the speech of %s is recognised into %s", (media, path) => {
    expect(recognizedSubtitlePath(media)).toBe(path);
  });

  it.each([
    ["/v/clip_subtitled.mp4", 2, "/v/clip_subtitled-2.mp4"],
    ["/v/film.chi.extracted.srt", 3, "/v/film.chi.extracted-3.srt"],
    ["/v.d/noext", 2, "/v.d/noext-2"],
    ["C:\\v\\a.mp3", 10, "C:\\v\\a-10.mp3"],
    ["/v/movie.bilingual.srt", 2, "/v/movie-2.bilingual.srt"],
    ["/v/Movie.Bilingual.SRT", 3, "/v/Movie-3.Bilingual.SRT"],
    ["/v/.bilingual.srt", 2, "/v/.bilingual-2.srt"],
  ])("%s numbered %s is %s", (path, n, numbered) => {
    expect(numberedPath(path, n)).toBe(numbered);
  });

  // A name that is no UTF-8 comes with each such byte as a lone surrogate.
  it.each([
    ["/v/caf\uDCE9.mp4", "/v/caf\\xE9.mp4"],
    ["/v/\uDCB2\uDCBB.srt", "/v/\\xB2\\xBB.srt"],
    ["/v/\uD83D\uDE00.mp4", "/v/\uD83D\uDE00.mp4"],
    ["/v/\uD800x\uDC10", "/v/\uFFFDx\uFFFD"],
    ["/v/中文.mp4", "/v/中文.mp4"],
  ])("%j is shown as %j", (path, shown) => {
    expect(shownPath(path)).toBe(shown);
  });

  it.each([
    ["/home/u/Videos/a.original.srt", ["/home/", "u/", "Videos/", "a.original.srt"]],
    ["C:\\v\\a.srt", ["C:\\", "v\\", "a.srt"]],
    ["//server/share/a", ["//server/", "share/", "a"]],
    ["a.srt", ["a.srt"]],
    ["/", ["/"]],
  ])("%s breaks into %j", (path, pieces) => {
    expect(pathPieces(path)).toEqual(pieces);
  });

  it.each([
    [subtitledOutputPath, "/v/movie.mp4", "/v/movie_subtitled.mp4"],
    [subtitledOutputPath, "/v/my.folder/movie", "/v/my.folder/movie_subtitled.mp4"],
    [subtitledOutputPath, "C:\\a.b\\movie", "C:\\a.b\\movie_subtitled.mp4"],
    [subtitledOutputPath, "/v/archive.tar.gz", "/v/archive.tar_subtitled.mp4"],
    [dubSubtitledOutputPath, "D:\\v\\clip.mkv", "D:\\v\\clip_dub_subtitled.mp4"],
    [dubAudioOutputPath, "/v/clip.mkv", "/v/clip_zh_dub.mp3"],
    [dubAudioOutputPath, "/s/talk.zh.srt", "/s/talk.zh_zh_dub.mp3"],
  ])("%o(%s) is %s", (fn, path, expected) => {
    expect(fn(path)).toBe(expected);
  });

  it.each([
    ["/s/movie.srt", "/s/movie.zh.srt"],
    ["/s/movie_tidy.srt", "/s/movie.zh.srt"],
    ["/s/movie_TIDY.srt", "/s/movie.zh.srt"],
    ["/s/movie.zh.srt", "/s/movie.zh.srt"],
    ["/s/movie.ZH.srt", "/s/movie.ZH.srt"],
    ["/s/movie.en.srt", "/s/movie.en.zh.srt"],
    ["/s/movie.recognized.srt", "/s/movie.recognized.zh.srt"],
  ])("tidied %s goes to %s", (path, expected) => {
    expect(tidyOutputPathFor(path)).toBe(expected);
  });

  it.each([
    ["/s/movie.zh.srt", "/s/movie.bilingual.srt"],
    ["/s/movie.srt", "/s/movie.bilingual.srt"],
    ["/s/Movie.ZH.SRT", "/s/Movie.bilingual.srt"],
    ["/s/movie.zh-2.srt", "/s/movie.zh-2.bilingual.srt"],
    ["/s.d/movie.en.zh.srt", "/s.d/movie.en.bilingual.srt"],
    ["/s/.zh.srt", "/s/.zh.bilingual.srt"],
    ["D:\\s\\movie.zh.srt", "D:\\s\\movie.bilingual.srt"],
  ])("the bilingual file of the tidy output %s is %s", (output, bilingual) => {
    expect(bilingualOutputPathFor(output)).toBe(bilingual);
  });

  it("cuts a long bilingual name to fit, as the back end does", () => {
    const bilingual = bilingualOutputPathFor(`/s/${"n".repeat(249)}.zh.srt`);
    expect(bilingual).toBe(`/s/${"n".repeat(241)}.bilingual.srt`);
    expect(isBilingualSubtitlePath(bilingual)).toBe(true);
  });

  it.each([
    ["/s/movie.bilingual.srt", true],
    ["D:\\s\\movie.Bilingual.SRT", true],
    ["/s/movie.zh.srt", false],
    ["/s/.bilingual.srt", false],
    ["/s/bilingual.srt", false],
    ["/s/movie.bilingual.srt/x.srt", false],
  ])("%s is a bilingual subtitle: %s", (path, bilingual) => {
    expect(isBilingualSubtitlePath(path)).toBe(bilingual);
  });

  const moment = new Date(2026, 2, 5, 9, 7, 3);
  it.each([
    ["D:\\out\\", "D:\\out\\20260305-090703.mp3"],
    ["D:\\out", "D:\\out\\20260305-090703.mp3"],
    ["/home/u/tts/", "/home/u/tts/20260305-090703.mp3"],
    ["/home/u/tts", "/home/u/tts/20260305-090703.mp3"],
  ])("speech in %s is %s", (folder, expected) => {
    expect(speechOutputPath(folder, moment)).toBe(expected);
  });

  it.each([
    ["/o", "a.mp4", "/o/a.mp4"],
    ["/o/", "a.mp4", "/o/a.mp4"],
    ["C:\\o", "a.mp4", "C:\\o\\a.mp4"],
    ["C:\\o\\", "a.mp4", "C:\\o\\a.mp4"],
    ["out", "a.mp4", "out/a.mp4"],
  ])("joins %s and %s", (folder, name, expected) => {
    expect(joinFolderAndName(folder, name)).toBe(expected);
  });

  it.each([
    ["no current path, original audio", null, "original", "/v/a_subtitled.mp4"],
    ["no current path, dub", "", "dub", "/v/a_dub_subtitled.mp4"],
    ["the plain default, switching to dub", "/v/a_subtitled.mp4", "dub", "/v/a_dub_subtitled.mp4"],
    ["the dub default, switching back", "/v/a_dub_subtitled.mp4", "original", "/v/a_subtitled.mp4"],
    ["a path the user chose", "/elsewhere/mine.mp4", "dub", "/elsewhere/mine.mp4"],
  ] as const)("default export for %s", (_, current, audio, expected) => {
    expect(defaultExportPathFor(current, "/v/a.mp4", audio)).toBe(expected);
  });
});

describe("output names of long file names", () => {
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const lastName = (path: string) => path.split(/[\\/]/).pop()!;
  const family = "👨\u200d👩\u200d👧"; // one character to a reader, 18 bytes
  const a = (n: number) => "a".repeat(n);

  it.each<[string, (path: string) => string, string, string]>([
    ["a name of 255 bytes", subtitledOutputPath, `/v/${a(251)}.mp4`, `/v/${a(241)}_subtitled.mp4`],
    [
      "the dub export",
      dubSubtitledOutputPath,
      `/v/${a(251)}.mp4`,
      `/v/${a(237)}_dub_subtitled.mp4`,
    ],
    ["the dub audio", dubAudioOutputPath, `/v/${a(251)}.mp4`, `/v/${a(244)}_zh_dub.mp3`],
    ["the tidied subtitle", tidyOutputPathFor, `/s/${a(251)}.srt`, `/s/${a(248)}.zh.srt`],
    [
      "a name that just fits",
      subtitledOutputPath,
      `/v/${a(241)}.mkv`,
      `/v/${a(241)}_subtitled.mp4`,
    ],
    // 241 bytes of room: 80 characters of 3 bytes, 60 of 4 (never half a character).
    [
      "Chinese",
      subtitledOutputPath,
      `/v/${"字".repeat(83)}.mp4`,
      `/v/${"字".repeat(80)}_subtitled.mp4`,
    ],
    [
      "characters outside the basic plane",
      subtitledOutputPath,
      `/v/${"😀".repeat(62)}.mp4`,
      `/v/${"😀".repeat(60)}_subtitled.mp4`,
    ],
    // The family would fit in part as code points (4 + 3 bytes): it goes whole.
    [
      "a character made of several code points",
      subtitledOutputPath,
      `/v/${a(230)}${family}b.mp4`,
      `/v/${a(230)}_subtitled.mp4`,
    ],
    [
      "a letter and its accent",
      subtitledOutputPath,
      `/v/${a(240)}e\u0301b.mp4`,
      `/v/${a(240)}_subtitled.mp4`,
    ],
    // One character cluster larger than the room is cut between its code points.
    [
      "one huge cluster",
      subtitledOutputPath,
      `/v/e${"\u0301".repeat(200)}.mp4`,
      `/v/e${"\u0301".repeat(120)}_subtitled.mp4`,
    ],
    [
      "a folder written with \\",
      subtitledOutputPath,
      `C:\\长的文件夹\\${a(251)}.mp4`,
      `C:\\长的文件夹\\${a(241)}_subtitled.mp4`,
    ],
    [
      "a name without extension",
      subtitledOutputPath,
      `/v.d/${a(255)}`,
      `/v.d/${a(241)}_subtitled.mp4`,
    ],
  ])("%s: %o", (_, fn, path, expected) => {
    const name = fn(path);
    expect(name).toBe(expected);
    expect(bytes(lastName(name))).toBeLessThanOrEqual(MAX_NAME_BYTES);
  });

  it("tidies a shortened subtitle into the same file again", () => {
    const once = tidyOutputPathFor(`/s/${"字".repeat(84)}.srt`);
    expect(bytes(lastName(once))).toBeLessThanOrEqual(MAX_NAME_BYTES);
    expect(tidyOutputPathFor(once)).toBe(once);
  });

  it("keeps the export name the user has not changed when the audio changes", () => {
    const video = `/v/${"字".repeat(84)}.mp4`;
    const plain = defaultExportPathFor(null, video, "original");
    expect(defaultExportPathFor(plain, video, "dub")).toBe(dubSubtitledOutputPath(video));
  });
});

describe("path helpers", () => {
  it.each([
    ["/v/a.mp4", "/v", "a.mp4"],
    ["C:\\v\\a.mp4", "C:\\v", "a.mp4"],
    ["/a.mp4", "/a.mp4", "a.mp4"],
    ["a.mp4", "a.mp4", "a.mp4"],
    ["/v/dir/", "/v/dir", "/v/dir/"],
    ["", "", ""],
  ])("%j: folder %j, name %j", (path, folder, name) => {
    expect(parentFolder(path)).toBe(folder);
    expect(fileNameOf(path)).toBe(name);
  });
});
