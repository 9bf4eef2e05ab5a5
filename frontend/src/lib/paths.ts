/** File names that the page proposes, and small path helpers for "/" and "\" paths alike. */

const SEPARATORS = /[\\/]/;

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

/** The path without its extension (a "." after the last separator); else the path itself. */
export function pathBase(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot > lastSeparator(path) ? path.slice(0, dot) : path;
}

/** The most bytes one name in a path may take on the disk (NAME_MAX of the usual file systems). */
export const MAX_NAME_BYTES = 255;

const utf8 = new TextEncoder();

/** The text's length in UTF-8 (a lone surrogate is written as U+FFFD, 3 bytes). */
const utf8Length = (text: string) => utf8.encode(text).length;

const graphemes =
  typeof Intl !== "undefined" && "Segmenter" in Intl
    ? new Intl.Segmenter(undefined, { granularity: "grapheme" })
    : null;

/** The longest start of `text` that takes at most `maxBytes` in UTF-8, cut between characters as a reader sees them. */
function utf8Prefix(text: string, maxBytes: number): string {
  let end = 0;
  let bytes = 0;
  const take = (piece: string) => {
    const size = utf8Length(piece);
    if (bytes + size > maxBytes) return false;
    bytes += size;
    end += piece.length;
    return true;
  };
  if (graphemes) {
    for (const { segment } of graphemes.segment(text)) if (!take(segment)) break;
  }
  // A single character cluster larger than the room is cut between its code points.
  if (end === 0) {
    for (const ch of text) if (!take(ch)) break;
  }
  return text.slice(0, end);
}

/**
 * `base` (a path without its extension) followed by `suffix`, its last name
 * shortened so that name and suffix fit in MAX_NAME_BYTES: a video whose own
 * name takes the whole limit still gets a name the file system accepts.
 */
function withSuffix(base: string, suffix: string): string {
  const cut = lastSeparator(base) + 1;
  const name = base.slice(cut);
  const room = MAX_NAME_BYTES - utf8Length(suffix);
  if (utf8Length(name) <= room) return base + suffix;
  return base.slice(0, cut) + utf8Prefix(name, Math.max(0, room)) + suffix;
}

export const subtitledOutputPath = (path: string) => withSuffix(pathBase(path), "_subtitled.mp4");
export const dubSubtitledOutputPath = (path: string) =>
  withSuffix(pathBase(path), "_dub_subtitled.mp4");
export const dubAudioOutputPath = (path: string) => withSuffix(pathBase(path), "_zh_dub.mp3");

/** Where the tidied subtitle goes: "movie.srt", "movie_tidy.srt" and "movie.zh.srt" all give "movie.zh.srt". */
export function tidyOutputPathFor(path: string): string {
  const base = pathBase(path).replace(/_tidy$/i, "");
  return withSuffix(base, /\.zh$/i.test(base) ? ".srt" : ".zh.srt");
}

/** The ending a bilingual subtitle is known by, which a numbered name keeps whole. */
const BILINGUAL_ENDING = /\.bilingual\.srt$/i;

/**
 * Where a tidy's bilingual file goes: "<stem>.bilingual.srt" beside its
 * output, the stem being the output's name without ".srt" and then without
 * ".zh" (any case), as the back end names it.
 */
export function bilingualOutputPathFor(outputPath: string): string {
  const base = /^.+\.srt$/i.test(fileNameOf(outputPath)) ? pathBase(outputPath) : outputPath;
  const name = base.slice(lastSeparator(base) + 1);
  const stem = name.length > 3 && /\.zh$/i.test(name) ? base.slice(0, -3) : base;
  return withSuffix(stem, ".bilingual.srt");
}

/**
 * Whether a subtitle file is a bilingual one ("<stem>.bilingual.srt", any
 * case): each cue's first line in Chinese, the original under it.
 */
export function isBilingualSubtitlePath(path: string): boolean {
  const name = fileNameOf(path);
  return name.length > ".bilingual.srt".length && BILINGUAL_ENDING.test(name);
}

/**
 * Where a subtitle track of the video is extracted to, as the back end names
 * it: "<stem>.<language>.extracted.srt" beside the video (the language tag
 * kept to ASCII letters, digits, "-" and "_", at most 32 of them), or
 * "<stem>.extracted-<index>.srt" without a tag; the stem is "video" when the
 * video's name has none.
 */
export function extractedSubtitlePath(videoPath: string, language: string, index: number): string {
  const cut = lastSeparator(videoPath) + 1;
  const name = videoPath.slice(cut);
  const dot = name.lastIndexOf(".");
  const stem = (dot <= 0 ? name : name.slice(0, dot)) || "video";
  const part = language.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 32);
  const suffix = part !== "" ? `.${part}.extracted.srt` : `.extracted-${index}.srt`;
  return withSuffix(videoPath.slice(0, cut) + stem, suffix);
}

/**
 * Where the speech of a file is recognised into, as the back end names it:
 * "<stem>.recognized.srt" beside the file, the stem being its name without
 * the last extension (a name that starts with its only "." keeps it whole).
 */
export function recognizedSubtitlePath(mediaPath: string): string {
  const cut = lastSeparator(mediaPath) + 1;
  const name = mediaPath.slice(cut);
  const dot = name.lastIndexOf(".");
  const stem = (dot <= 0 ? name : name.slice(0, dot)) || "speech";
  return withSuffix(mediaPath.slice(0, cut) + stem, ".recognized.srt");
}

/**
 * A path as the user reads it. A name that is no UTF-8 reaches the page with
 * each such byte as a lone surrogate U+DC80–U+DCFF (and goes back to the
 * back end the same way): shown here as "\xNN", so the name can be told
 * from any other; any other lone surrogate as U+FFFD.
 */
export function shownPath(path: string): string {
  return path.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g, (unit) =>
    unit.length === 2
      ? unit
      : unit >= "\uDC80" && unit <= "\uDCFF"
        ? `\\x${(unit.charCodeAt(0) & 0xff).toString(16).toUpperCase()}`
        : "\uFFFD",
  );
}

/**
 * The path with "-<n>" before the extension of its name: a.mp4 → a-2.mp4;
 * a bilingual subtitle keeps its whole ending: a.bilingual.srt → a-2.bilingual.srt.
 */
export function numberedPath(path: string, n: number): string {
  const base = isBilingualSubtitlePath(path)
    ? path.slice(0, path.length - ".bilingual.srt".length)
    : pathBase(path);
  return withSuffix(base, `-${n}${path.slice(base.length)}`);
}

/**
 * The path in pieces that each end at a separator, for a line to break
 * between: the separators that begin the path stay with the first name, so
 * a line never ends after the path's first character.
 */
export function pathPieces(path: string): string[] {
  const pieces = path.match(/[^\\/]*(?:[\\/]+|$)/g)?.filter((piece) => piece !== "") ?? [];
  if (pieces.length > 1 && /^[\\/]+$/.test(pieces[0])) {
    pieces.splice(0, 2, pieces[0] + pieces[1]);
  }
  return pieces;
}

function separatorFor(folder: string): string {
  return folder.includes("\\") ? "\\" : "/";
}

export function joinFolderAndName(folder: string, name: string): string {
  if (folder.endsWith("/") || folder.endsWith("\\")) return folder + name;
  return folder + separatorFor(folder) + name;
}

/** A new speech file in the folder, named by the local date and time: YYYYMMDD-HHMMSS.mp3. */
export function speechOutputPath(folder: string, now: Date = new Date()): string {
  const trimmed = folder.replace(/[\\/]$/, "");
  const pad = (n: number) => String(n).padStart(2, "0");
  const stamp =
    `${String(now.getFullYear()).padStart(4, "0")}${pad(now.getMonth() + 1)}${pad(now.getDate())}` +
    `-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `${trimmed}${separatorFor(folder)}${stamp}.mp3`;
}

export type ExportAudio = "original" | "dub";

/** The default export name for the audio choice, unless the user chose a path of their own. */
export function defaultExportPathFor(
  current: string | null | undefined,
  videoPath: string,
  audio: ExportAudio,
): string {
  const plain = subtitledOutputPath(videoPath);
  const dub = dubSubtitledOutputPath(videoPath);
  if (!current || current === plain || current === dub) return audio === "dub" ? dub : plain;
  return current;
}

/** The folder part: the text before the last separator unless that is the first character. */
export function parentFolder(path: string): string {
  const at = lastSeparator(path);
  return at > 0 ? path.slice(0, at) : path;
}

export function fileNameOf(path: string): string {
  const parts = path.split(SEPARATORS);
  const last = parts[parts.length - 1];
  return last === "" ? path : last;
}
