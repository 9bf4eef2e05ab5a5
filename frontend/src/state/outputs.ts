/**
 * No output replaces another unasked: before a flow has a job write a file
 * (an export, a dub's MP3, an extracted track, a recognition, a tidy), a
 * file at that name is the user's to keep or replace, unless it is still the
 * very file a job of this window wrote (the back end's identity of it: same
 * file, same size and time), so a re-export after a style tweak asks
 * nothing, while a file the user put at that name since is asked about.
 *
 * The job itself holds to the answer: it replaces only the file named by its
 * identity, and when another file took the name while it ran (or while the
 * question stood open), it writes beside it and says so; the page then asks
 * again about that file.
 */
import { bridge, errorText, pickPath } from "@/lib/bridge";
import { fileNameOf, joinFolderAndName, numberedPath } from "@/lib/paths";
import type { WrittenFile } from "@/lib/types";

import {
  CANCELLED_TEXT,
  type JobRun,
  type KeptFailure,
  type KeptFile,
  type OutputQuestion,
} from "./job";
import type { Store } from "./store";

export type OutputChoice = "overwrite" | "rename" | "cancel";

/**
 * How a flow ends whose finished file stays where it was kept: with the
 * reason, and the file, which the banner offers to save elsewhere.
 */
export function keptFailure(reason: string, kept: KeptFile): KeptFailure {
  return { message: reason, kept };
}

/** A run outside a flow: its commands simply run. */
const OUTSIDE_A_FLOW: JobRun = { step: (command) => command() };

/** The most numbered names looked at for a free one. */
const NUMBERED_NAMES = 999;

/** Where a flow's job is to write, and what it may replace there. */
export interface OutputTarget {
  path: string;
  /**
   * The identity of the file at `path` the job may replace (the user chose
   * 覆盖, or it is the window's own unchanged file); undefined: none.
   */
  overwriteId: string | undefined;
}

export interface OutputGuard {
  /**
   * The target of the flow's output: `path` itself when nothing is there
   * (or only the window's own file), else what the user answers: `path` to
   * replace the file, or the first free numbered name. "取消" ends the flow
   * as cancelled.
   */
  confirm(run: JobRun, path: string): Promise<OutputTarget>;
  /**
   * Takes a job's answer about the file it wrote and answers where the file
   * is. When another file had taken the name meanwhile, the question comes
   * again for that file: 覆盖 moves the output over it, 另存为 keeps the
   * output where it went, 取消 removes the output and ends the flow. When
   * the output's folder refused the finished file and it was kept
   * elsewhere, the user is told where and may save it into another folder
   * (另存为); 取消 ends the flow with the reason and where the file is. The
   * file is remembered as the window's own.
   */
  settle(run: JobRun, written: WrittenFile): Promise<string>;
  /**
   * As `settle`, for a file the flow can go on without: 取消 at the question
   * about a file that took its name removes it and answers null instead of
   * ending the flow.
   */
  settleOrDrop(run: JobRun, written: WrittenFile): Promise<string | null>;
  /**
   * Saves a kept file (from the banner of the flow that left it, or from
   * 文件 → 未保存的输出…) into a folder the user picks, asking first about a
   * file of its name there; answers where it went, or null when the user
   * backed out.
   */
  saveKept(kept: KeptFile): Promise<string | null>;
  /** The user's answer to the question shown. */
  answer(choice: OutputChoice): void;
}

export function createOutputGuard(
  job: Store<{ outputQuestion: OutputQuestion | null }>,
): OutputGuard {
  /** The files this window's jobs wrote since it opened, by their identity. */
  const written = new Map<string, string>();
  let pending: ((choice: OutputChoice) => void) | null = null;

  const isOwn = (path: string, fileId: string | null) =>
    fileId !== null && written.get(path) === fileId;

  /** A name nothing stands at. */
  async function freeName(run: JobRun, path: string): Promise<string | null> {
    for (let n = 2; n <= NUMBERED_NAMES + 1; n++) {
      const candidate = numberedPath(path, n);
      const status = await run.step(() => bridge.pathExists(candidate));
      if (!status.exists) return candidate;
    }
    return null;
  }

  function ask(question: OutputQuestion): Promise<OutputChoice> {
    return new Promise((resolve) => {
      pending = (choice) => {
        pending = null;
        job.set({ outputQuestion: null });
        resolve(choice);
      };
      job.set({ outputQuestion: question });
    });
  }

  /** What becomes of an output that went beside the taken name: the user's answer, unless the name settles it. */
  async function choiceFor(run: JobRun, file: WrittenFile, taken: string) {
    const status = await run.step(() => bridge.pathExists(taken));
    // Free again: the output takes the name it was meant to have.
    if (!status.exists) return { choice: "overwrite" as const, overwriteId: null };
    // A folder or a device: nothing there to replace.
    if (status.fileId === null) return { choice: "rename" as const, overwriteId: null };
    const choice = isOwn(taken, status.fileId)
      ? "overwrite"
      : await ask({ path: taken, alternative: file.path });
    return { choice, overwriteId: status.fileId };
  }

  async function confirm(run: JobRun, path: string): Promise<OutputTarget> {
    const status = await run.step(() => bridge.pathExists(path));
    // A folder or a device in the way is the job's to refuse in words.
    if (!status.exists || status.fileId === null) return { path, overwriteId: undefined };
    if (isOwn(path, status.fileId)) return { path, overwriteId: status.fileId };
    const alternative = await freeName(run, path);
    const choice = await ask({
      path,
      alternative,
      ...(status.linkTarget ? { linkTarget: status.linkTarget } : {}),
    });
    if (choice === "overwrite") return { path, overwriteId: status.fileId };
    if (choice === "rename" && alternative !== null) {
      return { path: alternative, overwriteId: undefined };
    }
    throw CANCELLED_TEXT;
  }

  /**
   * Moves a kept file into `folder` under the name it was meant to have,
   * asking first about a file of that name there: where it went, or null
   * when it stays kept (the user chose not to replace a file, or another
   * file took the name meanwhile and the user kept that). A kept file is
   * never removed here. 取消 at the question ends with CANCELLED_TEXT.
   */
  async function moveKept(
    run: JobRun,
    kept: KeptFile,
    folder: string,
  ): Promise<WrittenFile | null> {
    const target = await confirm(run, joinFolderAndName(folder, fileNameOf(kept.wanted)));
    let file = await run.step(() =>
      bridge.replaceOutput({
        path: kept.path,
        fileId: kept.fileId,
        target: target.path,
        overwriteId: target.overwriteId ?? null,
      }),
    );
    // Another file took the name meanwhile: 覆盖 moves the kept file over it;
    // anything else leaves it kept.
    while (file.takenPath !== undefined && file.fileId !== undefined) {
      const { choice, overwriteId } = await choiceFor(run, file, file.takenPath);
      if (choice !== "overwrite") return null;
      const { path, fileId, takenPath } = file;
      file = await run.step(() =>
        bridge.replaceOutput({ path, fileId, target: takenPath, overwriteId }),
      );
    }
    return file;
  }

  /**
   * A finished file its folder refused, kept elsewhere: the user is told
   * where, and may save it into another folder until one takes it.
   */
  async function saveElsewhere(
    run: JobRun,
    kept: KeptFile,
    firstReason: string,
  ): Promise<WrittenFile> {
    let reason = firstReason;
    for (;;) {
      const choice = await ask({
        path: kept.wanted,
        alternative: null,
        kept: { reason, keptPath: kept.path },
      });
      if (choice !== "rename") throw keptFailure(reason, kept);
      const folder = await pickPath({ title: "另存到文件夹", directory: true });
      if (!folder) continue;
      try {
        const moved = await moveKept(run, kept, folder);
        if (moved !== null) return moved;
      } catch (error) {
        if (error === CANCELLED_TEXT) continue;
        reason = errorText(error);
      }
    }
  }

  async function settleOrDrop(run: JobRun, answer: WrittenFile): Promise<string | null> {
    let file = answer;
    if (file.notSaved !== undefined && file.fileId !== undefined) {
      file = await saveElsewhere(
        run,
        { path: file.path, fileId: file.fileId, wanted: file.notSaved.path },
        file.notSaved.reason,
      );
    }
    while (file.takenPath !== undefined && file.fileId !== undefined) {
      const { path, takenPath: taken, fileId } = file;
      const { choice, overwriteId } = await choiceFor(run, file, taken);
      if (choice === "rename") break;
      if (choice === "cancel") {
        await bridge.discardOutput(path, fileId);
        return null;
      }
      file = await run.step(() =>
        bridge.replaceOutput({ path, fileId, target: taken, overwriteId }),
      );
    }
    if (file.fileId !== undefined) written.set(file.path, file.fileId);
    return file.path;
  }

  async function saveKept(kept: KeptFile): Promise<string | null> {
    const folder = await pickPath({ title: "另存到文件夹", directory: true });
    if (!folder) return null;
    let file: WrittenFile | null;
    try {
      file = await moveKept(OUTSIDE_A_FLOW, kept, folder);
    } catch (error) {
      if (error === CANCELLED_TEXT) return null;
      throw error;
    }
    if (file === null) return null;
    if (file.fileId !== undefined) written.set(file.path, file.fileId);
    return file.path;
  }

  return {
    confirm,

    async settle(run, answer) {
      const path = await settleOrDrop(run, answer);
      if (path === null) throw CANCELLED_TEXT;
      return path;
    },

    settleOrDrop,

    saveKept,

    answer(choice) {
      pending?.(choice);
    },
  };
}
