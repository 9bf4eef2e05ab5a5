/**
 * The files a tidy wrote, settled as every output is: the Chinese one, then
 * the bilingual one, each with the question again when another file took
 * its name while the AI worked.
 */
import { bridge } from "@/lib/bridge";
import { tidyNotice } from "@/lib/jobNotices";
import type { JobProgress, TidyResult, WrittenFile } from "@/lib/types";

import type { StudioCore } from "../core";
import { CANCELLED_TEXT, type JobRun } from "../job";
import type { OutputGuard } from "../outputs";
import { finish } from "./common";

/** The bilingual file of a tidy's answer, as a written file; none when it wrote none. */
export function bilingualFileOf(result: TidyResult): WrittenFile | null {
  if (result.bilingualPath === undefined) return null;
  return {
    path: result.bilingualPath,
    fileId: result.bilingualFileId,
    takenPath: result.bilingualTakenPath,
    notSaved: result.bilingualNotSaved,
  };
}

export interface SettledTidyFiles {
  path: string;
  /** Where the bilingual file is; null when none was written or it was not kept. */
  bilingualPath: string | null;
}

/**
 * 取消 at the Chinese file's question ends the flow and takes the bilingual
 * file with it, unless that one may have taken the place of a file the user
 * agreed to replace (`bilingualMayHaveReplaced`: removing it would lose both
 * versions); 取消 at the bilingual file's question leaves only that file out,
 * and the Chinese one, already in place, is the flow's result.
 */
export async function settleTidyFiles(
  outputs: OutputGuard,
  run: JobRun,
  result: TidyResult,
  bilingualMayHaveReplaced: boolean,
): Promise<SettledTidyFiles> {
  const bilingual = bilingualFileOf(result);
  const path = await outputs.settleOrDrop(run, result);
  if (path === null) {
    const beside = bilingual?.takenPath !== undefined;
    if (bilingual?.fileId !== undefined && (beside || !bilingualMayHaveReplaced)) {
      await bridge.discardOutput(bilingual.path, bilingual.fileId);
    }
    throw CANCELLED_TEXT;
  }
  const bilingualPath = bilingual === null ? null : await outputs.settleOrDrop(run, bilingual);
  return { path, bilingualPath };
}

/**
 * Ends a tidy's flow over the cue list it loaded (`cueCount` cues), with the
 * notice its answer calls for, in that notice's tone; `bilingualAsked` says
 * whether the tidy was asked for a bilingual file, which the notice then
 * names or says why there is none.
 */
export function finishTidy(
  core: StudioCore,
  result: TidyResult,
  files: SettledTidyFiles,
  cueCount: number,
  bilingualAsked: boolean,
  progress: Omit<JobProgress, "message">,
): void {
  const told = tidyNotice(
    result,
    cueCount,
    bilingualAsked ? { path: files.bilingualPath } : undefined,
  );
  finish(
    core,
    told.notice,
    { ...progress, message: told.message },
    { tone: told.tone, ofList: true },
  );
}
