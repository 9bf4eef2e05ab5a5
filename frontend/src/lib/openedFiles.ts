/**
 * Files that reach the page from outside it (the command line, the desktop's
 * "Open With", a second start, a drop on the window) open as if picked: the
 * rule that sends each to its flow, the texts for what cannot be opened, and
 * what the drop zone says while files are dragged over the window.
 */
import { fileNameOf, shownPath } from "./paths";

/** What the back end found when it looked at a handed-over file. */
export type OpenedFileStatus = "ok" | "missing" | "unreadable" | "not-a-file";

export interface OpenedFile {
  path: string;
  status: OpenedFileStatus;
}

export type FileRole = "video" | "subtitle" | "logo";

/** The extensions of the local video dialog ("选择本地视频"). */
export const VIDEO_EXTENSIONS = ["mp4", "mkv", "webm", "mov", "m4v"] as const;

const ROLE_OF_EXTENSION: Readonly<Record<string, FileRole>> = {
  ...Object.fromEntries(VIDEO_EXTENSIONS.map((ext) => [ext, "video" as const])),
  srt: "subtitle",
  svg: "logo",
};

export const UNSUPPORTED_HINT = "只能打开视频（MP4、MKV、WebM、MOV、M4V）、SRT 字幕或 SVG Logo";

/** The file's role by its extension, in any case; null for any other file. */
export function roleOfPath(path: string): FileRole | null {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  return ROLE_OF_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null;
}

/** What to open, in this order: the video, then the subtitle (for that video), then the logo. */
export interface OpenPlan {
  video: string | null;
  subtitle: string | null;
  logo: string | null;
  /** One text for each file that is not opened, naming it. */
  problems: string[];
}

const ONE_ONLY: Record<FileRole, string> = {
  video: "一次只能打开一个视频，没有打开：",
  subtitle: "一次只能载入一个字幕，没有载入：",
  logo: "一次只能使用一个 Logo，没有使用：",
};

function problemOf(file: OpenedFile): string | null {
  switch (file.status) {
    case "missing":
      return `找不到文件：${shownPath(file.path)}`;
    case "unreadable":
      return `无法读取文件：${shownPath(file.path)}`;
    case "not-a-file":
      return `不是文件，无法打开：${shownPath(file.path)}`;
    case "ok":
      return null;
  }
}

/**
 * Sends each file to its flow: the first video, subtitle and logo are opened;
 * a further one of a kind, a file of another type, and one that is missing,
 * unreadable or no file at all are named in the problems, in the order given.
 */
export function planOpenedFiles(files: readonly OpenedFile[]): OpenPlan {
  const plan: OpenPlan = { video: null, subtitle: null, logo: null, problems: [] };
  for (const file of files) {
    const role = roleOfPath(file.path);
    const problem = problemOf(file);
    if (problem) {
      plan.problems.push(problem);
    } else if (role === null) {
      plan.problems.push(`无法打开「${shownPath(fileNameOf(file.path))}」：${UNSUPPORTED_HINT}`);
    } else if (plan[role] !== null) {
      plan.problems.push(ONE_ONLY[role] + shownPath(fileNameOf(file.path)));
    } else {
      plan[role] = file.path;
    }
  }
  return plan;
}

/** The text while a flow runs and files arrive: nothing can be opened then, as no pick can. */
export function busyText(files: readonly OpenedFile[]): string {
  return `任务进行中，暂时不能打开：${files.map((f) => shownPath(fileNameOf(f.path))).join("、")}`;
}

/** What a drag over the window carries, as the host tells it. */
export interface DraggedItems {
  files: string[];
  link: boolean;
}

export interface DropZoneText {
  title: string;
  detail: string;
  /** The drop would open nothing. */
  refused: boolean;
}

/** "视频" / "视频和字幕" / "视频、字幕和 Logo": a Latin word stands apart from the Chinese before it. */
function joinWithAnd(parts: readonly string[]): string {
  if (parts.length <= 1) return parts.join("");
  const last = parts[parts.length - 1];
  return `${parts.slice(0, -1).join("、")}和${/^[A-Za-z]/.test(last) ? " " : ""}${last}`;
}

/** What the drop zone says will happen when the drag is let go; null: no drop zone. */
export function dropZoneText(drag: DraggedItems | null, busy: boolean): DropZoneText | null {
  if (!drag || (drag.files.length === 0 && !drag.link)) return null;
  if (busy) {
    return { title: "任务进行中", detail: "请等当前任务结束后再拖入", refused: true };
  }
  if (drag.files.length === 0) {
    return { title: "松开即可填入视频链接", detail: "", refused: false };
  }
  const plan = planOpenedFiles(drag.files.map((path) => ({ path, status: "ok" })));
  const names = [plan.video, plan.subtitle, plan.logo]
    .filter((path): path is string => path !== null)
    .map(fileNameOf);
  if (names.length === 0) {
    return { title: "不能打开这种文件", detail: UNSUPPORTED_HINT, refused: true };
  }
  const title =
    plan.video === null && plan.logo === null
      ? "松开即可载入字幕"
      : plan.video === null && plan.subtitle === null
        ? "松开即可设为 Logo"
        : `松开即可打开${joinWithAnd(
            [plan.video && "视频", plan.subtitle && "字幕", plan.logo && "Logo"].filter(
              (part): part is string => !!part,
            ),
          )}`;
  return { title, detail: names.join("、"), refused: false };
}

/** The first web link (http or https) of a dropped "text/uri-list" or text; null when there is none. */
export function droppedLink(uriList: string, text: string): string | null {
  const candidates = [
    ...uriList.split(/\r?\n/).filter((line) => !line.startsWith("#")),
    ...text.split(/\s+/),
  ];
  for (const candidate of candidates) {
    const trimmed = candidate.trim();
    if (/^https?:\/\/\S+$/i.test(trimmed)) return trimmed;
  }
  return null;
}
