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

export const subtitledOutputPath = (path: string) => `${pathBase(path)}_subtitled.mp4`;
export const dubSubtitledOutputPath = (path: string) => `${pathBase(path)}_dub_subtitled.mp4`;
export const dubAudioOutputPath = (path: string) => `${pathBase(path)}_zh_dub.mp3`;

/** Where the tidied subtitle goes: "movie.srt", "movie_tidy.srt" and "movie.zh.srt" all give "movie.zh.srt". */
export function tidyOutputPathFor(path: string): string {
  const base = pathBase(path).replace(/_tidy$/i, "");
  return /\.zh$/i.test(base) ? `${base}.srt` : `${base}.zh.srt`;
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
