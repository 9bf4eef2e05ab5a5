/**
 * The files a tidy wrote, settled as every output is: the Chinese one, then
 * the bilingual one, each with the question again when another file took
 * its name while the AI worked.
 */
import { bridge } from "@/lib/bridge";
import type { TidyResult, WrittenFile } from "@/lib/types";

import { CANCELLED_TEXT, type JobRun } from "../job";
import type { OutputGuard } from "../outputs";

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
