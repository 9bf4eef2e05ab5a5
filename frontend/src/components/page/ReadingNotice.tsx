/**
 * What the reading of the loaded subtitle file left out, said as soon as it
 * is loaded: the user sees it before any edit, and that the first save keeps
 * the original beside the file. It stays until closed or another file is
 * loaded.
 */
import { TriangleAlert } from "lucide-react";

import { readingLossText } from "@/lib/readingLosses";
import { useStudio, useSubtitle } from "@/state";

import { CloseErrorButton } from "./CloseErrorButton";

export function ReadingNotice() {
  const losses = useSubtitle((s) => s.readingLosses);
  const kept = useSubtitle((s) => s.keptOriginal !== null);
  const { dismissReadingNotice } = useStudio();
  const text = losses ? readingLossText(losses, kept) : null;
  if (text === null) return null;
  return (
    // Opaque beneath its tint, as the banner.
    <div data-slot="reading-notice" className="rounded-lg bg-background shadow-md">
      <div
        role="status"
        className="flex items-start gap-2 rounded-lg border border-amber-600/40 bg-amber-500/10 px-3 py-2 text-sm text-amber-800 dark:border-amber-400/30 dark:bg-amber-400/10 dark:text-amber-300"
      >
        <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p className="min-w-0 flex-1 break-words">{text}</p>
        <CloseErrorButton
          label="关闭提示"
          onClick={dismissReadingNotice}
          className="text-amber-800 hover:bg-amber-500/20 hover:text-amber-900 dark:text-amber-300 dark:hover:text-amber-200"
        />
      </div>
    </div>
  );
}
