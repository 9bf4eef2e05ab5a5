/**
 * What the reading of the loaded subtitle file told, said as soon as it is
 * loaded: what it left out (in amber: the user sees it before any edit, and
 * that the first save keeps the original beside the file), and the legacy
 * encoding it was read in (while the file is in it), with the way to read it
 * in another. It stays until closed or another file is loaded.
 */
import { Info, TriangleAlert } from "lucide-react";

import { isLegacyEncoding, readEncodingText, REOPEN_IN_ENCODING_TEXT } from "@/lib/encodings";
import { readingLossText } from "@/lib/readingLosses";
import { cn } from "@/lib/utils";
import { useJob, useStudio, useSubtitle } from "@/state";

import { CloseErrorButton } from "./CloseErrorButton";
import { NOTICE_TONE_CLASSES } from "./noticeTones";

export function ReadingNotice() {
  const losses = useSubtitle((s) => s.readingLosses);
  const kept = useSubtitle((s) => s.keptOriginal !== null);
  // The legacy encoding the file is in now (a save that had to write it in
  // UTF-8 leaves nothing to tell here), with those that read it about as
  // well while it is in the one it was read in.
  const encoding = useSubtitle((s) => {
    const file = s.fileEncoding;
    if (!s.encodingNotice || !isLegacyEncoding(file?.encoding)) return null;
    const close = file.encoding === s.subtitle?.encoding ? (s.subtitle.closeEncodings ?? []) : [];
    return readEncodingText(
      file.label,
      close.map((e) => e.label),
    );
  });
  const busy = useJob((j) => j.busy);
  const { dismissReadingNotice, askEncoding } = useStudio();
  const lost = losses ? readingLossText(losses, kept) : null;
  if (lost === null && encoding === null) return null;
  // What was lost is a caution; an encoding alone is for the user's information.
  const warning = lost !== null;
  const Icon = warning ? TriangleAlert : Info;
  return (
    // Opaque beneath its tint, as the banner.
    <div data-slot="reading-notice" className="rounded-lg bg-background shadow-md">
      <div
        role="status"
        data-tone={warning ? "warning" : "neutral"}
        className={cn(
          "flex items-start gap-2 rounded-lg border px-3 py-2 text-sm",
          NOTICE_TONE_CLASSES[warning ? "warning" : "neutral"],
        )}
      >
        <Icon className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p className="min-w-0 flex-1 break-words">
          {lost}
          {encoding !== null ? (
            <>
              <span data-slot="read-encoding">{encoding}</span>
              <button
                type="button"
                data-slot="reopen-in-encoding"
                disabled={busy}
                onClick={() => void askEncoding()}
                className="ml-1 font-medium text-foreground underline underline-offset-2 hover:no-underline disabled:pointer-events-none disabled:opacity-50"
              >
                {REOPEN_IN_ENCODING_TEXT}
              </button>
            </>
          ) : null}
        </p>
        <CloseErrorButton
          label="关闭提示"
          onClick={dismissReadingNotice}
          className={
            warning
              ? "text-amber-800 hover:bg-amber-500/20 hover:text-amber-900 dark:text-amber-300 dark:hover:text-amber-200"
              : "text-muted-foreground hover:bg-muted-foreground/15 hover:text-foreground"
          }
        />
      </div>
    </div>
  );
}
