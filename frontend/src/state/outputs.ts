/**
 * No output replaces another unasked: before a flow has a job write a file
 * (an export, a dub's MP3, an extracted track), a file of that name that this
 * window did not write since it opened is the user's to keep or replace. A
 * file the window wrote itself is replaced without a word, so a re-export
 * after a style tweak asks nothing.
 */
import { bridge } from "@/lib/bridge";
import { numberedPath } from "@/lib/paths";

import { CANCELLED_TEXT, type JobRun, type OutputQuestion } from "./job";
import type { Store } from "./store";

export type OutputChoice = "overwrite" | "rename" | "cancel";

/** The most numbered names looked at for a free one. */
const NUMBERED_NAMES = 999;

export interface OutputGuard {
  /**
   * The path the flow's output goes to: `path` itself when nothing is there
   * (or only a file of this window's), else what the user answers: `path`
   * to replace the file, or the first free numbered name. "取消" ends the
   * flow as cancelled.
   */
  confirm(run: JobRun, path: string): Promise<string>;
  /** Remembers a file a job of this window wrote. */
  wrote(path: string): void;
  /** The user's answer to the question shown. */
  answer(choice: OutputChoice): void;
}

export function createOutputGuard(
  job: Store<{ outputQuestion: OutputQuestion | null }>,
): OutputGuard {
  /** The files this window's jobs wrote since it opened. */
  const written = new Set<string>();
  let pending: ((choice: OutputChoice) => void) | null = null;

  /** A name nothing stands at, nor a file this window wrote. */
  async function freeName(run: JobRun, path: string): Promise<string | null> {
    for (let n = 2; n <= NUMBERED_NAMES + 1; n++) {
      const candidate = numberedPath(path, n);
      if (written.has(candidate)) continue;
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

  return {
    async confirm(run, path) {
      if (written.has(path)) return path;
      const status = await run.step(() => bridge.pathExists(path));
      // A folder or a device in the way is the job's to refuse in words.
      if (!status.exists || !status.isFile) return path;
      const alternative = await freeName(run, path);
      const choice = await ask({ path, alternative });
      if (choice === "overwrite") return path;
      if (choice === "rename" && alternative !== null) return alternative;
      throw CANCELLED_TEXT;
    },
    wrote(path) {
      written.add(path);
    },
    answer(choice) {
      pending?.(choice);
    },
  };
}
