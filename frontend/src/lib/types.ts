/** Records exchanged with the back end (JSON keys as the commands answer them). */
import type { DubBackground, SubtitleMode } from "./options";

export interface ToolStatus {
  ytdlpPath: string | null;
  ytdlpVersion: string | null;
  ffmpegPath: string | null;
  ffmpegVersion: string | null;
  ffprobePath: string | null;
  outputDir: string;
  ready: boolean;
  systemProxy: string | null;
  systemProxyEnabled: boolean;
}

export interface OmnivoiceStatus {
  installed: boolean;
  device: string;
  home: string;
  /** The voice separator (人声分离) is installed too. */
  separator: boolean;
  /** What installing the separator downloads, in bytes. */
  separatorBytes: number;
}

export interface ModelCheckResult {
  updated: boolean;
}

export interface ProxyTestResult {
  ok: boolean;
  message: string;
}

export interface VideoInfo {
  id: string;
  title: string;
  duration: number | null;
  width: number | null;
  height: number | null;
  thumbnail: string | null;
  webpageUrl: string | null;
}

export interface DownloadedVideo extends WrittenFile {
  bytes: number;
  duration: number | null;
  width: number | null;
  height: number | null;
}

export interface CaptionTrack {
  language: string;
  name: string;
  automatic: boolean;
}

/**
 * What a job answers of a file it wrote: the identity of the file (device,
 * inode, size and time, as the back end tells them; the page only compares
 * them), and the name it was to have, when another file took that name while
 * the job ran and the file went beside it under `path`.
 */
export interface WrittenFile {
  path: string;
  fileId?: string;
  takenPath?: string;
  /**
   * The finished file could not be put at the name asked for (its folder
   * refused it): `path` is where it was kept instead, `notSaved.path` the
   * name asked for and `notSaved.reason` why.
   */
  notSaved?: { path: string; reason: string };
}

/** A finished output kept in the application's folder because its own folder refused it. */
export interface KeptOutput {
  path: string;
  name: string;
  /** What made it ("导出视频", "配音 MP3", …); "" when not known. */
  job: string;
  /** The name it was meant to have; null when not known. */
  wanted: string | null;
  reason: string;
  /** When it was kept, in seconds since 1970. */
  keptAt: number;
  bytes: number;
  fileId: string;
}

export interface SavedCaptions extends WrittenFile {
  language: string;
  automatic: boolean;
}

export interface MediaProbe {
  path: string;
  duration: number | null;
  width: number | null;
  height: number | null;
  bytes: number | null;
}

export interface EmbeddedSubtitleTrack {
  index: number;
  language: string;
  name: string;
  codec: string;
  text: boolean;
}

export interface SubtitleCue {
  /** The timing line, as read from the file or made by a split or merge. */
  time: string;
  text: string;
  /** Seconds. */
  start: number;
  end: number;
  /**
   * The cue of the file's reading this one stems from (its index there): a
   * save keeps the lines of that cue that it does not change. Cues made by
   * a split keep the origin of the cue split; only the first of them keeps
   * its lines.
   */
  origin?: number;
}

/** An entry the reading left out: its number as the file writes it (when it has one) and the line it begins on. */
export interface SkippedEntry {
  number: string | null;
  line: number;
}

/** What reading a subtitle file could not show. */
export interface SubtitleReadingLosses {
  /** Byte sequences that could not be decoded and show as U+FFFD. */
  replaced: number;
  /** Entries left out: times that do not read or do not run forward, text after a blank line. */
  skippedEntries: number;
  /** The first few of them. */
  skipped: SkippedEntry[];
  /** Lines before a timing line that are not the entry's number. */
  droppedLines: number;
}

export interface SubtitlePreview {
  cueCount: number;
  cues: SubtitleCue[];
  /** Present when the reading left something of the file out. */
  losses?: SubtitleReadingLosses;
  /** The encoding the file was read in ("UTF-8", "GBK", "windows-1252", …). */
  encoding?: string;
  /** Its name in Chinese: "西欧（Windows-1252）". */
  encodingLabel?: string;
  /** Encodings that read the file about as plausibly, the closest first. */
  closeEncodings?: NamedEncoding[];
  /** The reading's id, which the saves of its cues name. */
  reading?: number;
}

/** An encoding as the back end names it, and its name in Chinese ("西欧（Windows-1252）"). */
export interface NamedEncoding {
  encoding: string;
  label: string;
}

/** An encoding a subtitle file can be read in, and its first lines read in it. */
export interface EncodingChoice extends NamedEncoding {
  /** The file likely is in it: read without loss, and plausibly. */
  likely: boolean;
  sample: string;
}

/**
 * What a save did besides writing: where it kept the file's own bytes (a file
 * read with losses, one another program changed since the page loaded or
 * wrote it, or one written in UTF-8 instead of its own encoding), how the
 * file had changed, why a copy could not be made, the encodings the file
 * had when a save wrote it in UTF-8 in their place (a character had no code
 * in its encoding, or its lines were in several), and the encoding the file
 * is in now where the save changed it (UTF-8, or its own again after an
 * undo).
 */
export interface SavedSubtitle {
  keptOriginal: string | null;
  changedOutside?: "changed" | "deleted" | "link" | null;
  copyFailed?: string | null;
  savedAsUtf8?: { from: NamedEncoding[]; mixed: boolean } | null;
  encoding?: NamedEncoding | null;
}

/** What stands at a path a job is about to write. */
export interface PathStatus {
  exists: boolean;
  isFile: boolean;
  /** The identity of what a job writing there would replace (a file, or a link that leads nowhere); null for nothing, a folder or a device. */
  fileId: string | null;
  /** The file a job writing there would replace when the path is a link to one; null otherwise. */
  linkTarget?: string | null;
}

/**
 * What the back end has read of a video's sound for the waveform strip:
 * "reading" while it goes on (the columns read so far), "ready", "silent"
 * (the video has no sound) or "failed" (with `error`). `peaks` holds a low
 * and a high per column (−128..127), null for a column not read yet.
 */
export interface AudioPeaks {
  state: "reading" | "ready" | "silent" | "failed";
  duration: number | null;
  peaks: (number | null)[];
  error: string | null;
}

export interface LogoPreview {
  pngBase64: string;
  width: number;
  height: number;
}

export interface ExportRequest {
  videoPath: string;
  srtPath: string | null;
  srtText: string | null;
  svgPath: string | null;
  bundledLogo: boolean;
  outputPath: string;
  fontSize: number;
  subtitleMargin: number;
  subtitleMarginLeft: number;
  subtitleMarginRight: number;
  subtitleFont: string;
  subtitleAlign: string;
  subtitleColor: string;
  subtitleOutline: boolean;
  subtitleOutlineColor: string;
  logoPosition: string;
  logoWidthPercent: number;
  logoOpacity: number;
  logoMargin: number;
  logoColor: string | null;
  audioPath: string | null;
  /** "burn" draws the cues into the picture; "track" adds them as a subtitle stream. */
  subtitleMode: SubtitleMode;
}

export interface ExportedVideo extends WrittenFile {
  bytes: number;
}

export interface TimedText {
  text: string;
  start: number;
  end: number;
}

export interface TidyRequest {
  outputPath: string;
  cues: TimedText[];
  /** A translating tidy also writes the bilingual file (Chinese over the original) here. */
  bilingualPath?: string;
}

export interface TidyResult extends WrittenFile {
  cueCount: number;
  fallback: boolean;
  translated: boolean;
  /** Parts of a translation whose replies could not be used: they kept their original text. */
  untranslated: number;
  /** Parts of a Chinese tidy whose replies could not be used: the program split their text by punctuation. */
  splitLocally: number;
  /** How many parts the cues were sent to the AI service in. */
  chunkCount: number;
  /** The bilingual file, when one was asked for and the tidy translated: as `path`, `fileId` and `takenPath` are for the Chinese one. */
  bilingualPath?: string;
  bilingualFileId?: string;
  bilingualTakenPath?: string;
  bilingualNotSaved?: WrittenFile["notSaved"];
  /** Why the bilingual file was not written after the Chinese one was. */
  bilingualError?: string;
}

export type DubVoice = "female" | "male" | "clone";

export interface DubRequest {
  videoPath: string;
  outputPath: string;
  voice: DubVoice;
  refAudio: string;
  refText: string;
  audioOnly: boolean;
  continuous: boolean;
  proxy: string;
  /** Left out of the request unless text to speech asks for one language. */
  language?: "zh" | "en";
  cues: TimedText[];
  /** What stays under the voice; left out (the sound replaced) unless a dub keeps a background. */
  background?: DubBackground;
}

export type PathResult = WrittenFile;

export interface TranscribeReady {
  ready: boolean;
}

export interface SystemStats {
  cpuPercent: number;
  cpuName: string;
  cpuCores: number;
  cpuThreads: number;
  cpuGhz: number;
  memoryUsed: number;
  memoryTotal: number;
  gpuName: string | null;
  gpuPercent: number | null;
  gpuMemoryUsed: number | null;
  gpuMemoryTotal: number | null;
}

export interface AccountUser {
  name: string;
  email: string;
  image: string | null;
}

export interface AccountStatus {
  state: "signed_out" | "active" | "offline";
  user: AccountUser | null;
  lastCheckedMs: number | null;
  usageUsed: number | null;
  usageLimit: number | null;
  usageTopUp: number | null;
  error: string | null;
  signingIn: boolean;
  signInConnecting: boolean;
  deviceName: string;
  appVersion: string;
}

export interface AccountUsage {
  month: string;
  used: number;
  limit: number;
  included: number;
  topUp: number;
}

/** Which AI service the tidy uses: the account service, or the user's own OpenAI-compatible one. */
export type AiServiceMode = "account" | "own";

/** The stored choice as the back end shows it: never the key, only whether one is kept and its end. */
export interface AiServiceStatus {
  mode: AiServiceMode;
  baseUrl: string;
  model: string;
  chunkChars: number;
  hasKey: boolean;
  keyHint: string;
  /** Whether this build knows an account service at all. */
  accountBuiltIn: boolean;
}

/** What the page saves; `apiKey` is a key to store, "" to remove the stored one, null to keep it. */
export interface AiServiceChange {
  mode: AiServiceMode;
  baseUrl: string;
  model: string;
  chunkChars: number;
  apiKey: string | null;
}

/** The answer of one small request to the chosen service. */
export interface AiServiceTest {
  model: string;
  reply: string;
}

export interface JobProgress {
  phase: string;
  percent: number | null;
  message: string;
}

export type AccountPage = "account" | "ai-usage";

// ---- the page's own records (the studio state's, which the window also keeps: pageMemory) ----

export type StudioPage = "studio" | "captions" | "speech" | "batch" | "settings";
export type SettingsSection = "general" | "tools" | "voice" | "account";

/** Which dubbing flow was started last, so the page shows its progress in the right place. */
export type DubOutput = "dub" | "dub-export" | "speech";

export interface StudioVideo {
  title: string;
  /** null while a download runs. */
  path: string | null;
  duration: number | null;
  width: number | null;
  height: number | null;
  bytes: number | null;
  thumbnail: string | null;
  /** The site's video id; empty for a local file. */
  videoId: string;
}
