/**
 * The finished outputs kept in the application's folder because their own
 * folder refused them: the banner of the flow that left one offers to save
 * it elsewhere and to show it in its folder; 文件 → 未保存的输出… lists all of
 * them, each to save elsewhere or delete, until the user acts.
 */
import { bridge } from "@/lib/bridge";
import { fileNameOf } from "@/lib/paths";
import type { KeptOutput } from "@/lib/types";

import type { StudioCore } from "../core";
import type { KeptFile } from "../job";

export interface KeptFlows {
  /** What the kept folder holds now, newest first. */
  listKeptOutputs(): Promise<KeptOutput[]>;
  /**
   * Saves a kept output into a folder the user picks, asking first about a
   * file of its name there: where it went, or null when the user backed out.
   * The banner of the flow that left it goes once it is saved.
   */
  saveKeptOutput(kept: KeptFile): Promise<string | null>;
  /** The banner's 另存为…: as saveKeptOutput, a failure in the banner. */
  saveBannerKeptOutput(kept: KeptFile): Promise<void>;
  /** Deletes a kept output, while it is still the file listed. */
  deleteKeptOutput(kept: KeptFile): Promise<void>;
}

/** A listed output as the flows name it: the name it was meant to have, else its own. */
export function keptFileOf(output: KeptOutput): KeptFile {
  return { path: output.path, fileId: output.fileId, wanted: output.wanted ?? output.path };
}

export function keptFlows(core: StudioCore): KeptFlows {
  /** The banner that named `kept` goes: the file is no longer where it said. */
  const dropBannerOf = (kept: KeptFile) => {
    if (core.job.get().errorKept?.path === kept.path) {
      core.job.set({ error: null, errorDetail: null, errorKept: null, errorSource: null });
    }
  };
  const saveKeptOutput = async (kept: KeptFile) => {
    const saved = await core.outputs.saveKept(kept);
    if (saved !== null) {
      dropBannerOf(kept);
      core.showNotice(`已保存：${fileNameOf(saved)}`);
    }
    return saved;
  };
  return {
    listKeptOutputs: () => bridge.keptOutputs(),
    saveKeptOutput,
    saveBannerKeptOutput: (kept) =>
      core.runAction(async () => {
        await saveKeptOutput(kept);
      }),
    async deleteKeptOutput(kept) {
      await bridge.deleteKeptOutput(kept.path, kept.fileId);
      dropBannerOf(kept);
    },
  };
}
