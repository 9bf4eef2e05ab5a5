/**
 * The frame of a working page: a 40 px header with the page's title, then one
 * scrolling, centred column whose first block holds the banner of the last
 * failure and the notice of the last result, kept in view while the column
 * scrolls, and then the page's sections.
 */
import { CircleAlert, CircleCheck, CircleSlash, TriangleAlert } from "lucide-react";
import { useRef, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { BATCH_BUSY_TEXT } from "@/lib/batch";
import { useJob, useStudio } from "@/state";
import { CANCELLED_TEXT } from "@/state/job";
import type { StudioPage } from "@/state/workspace";

import { CloseErrorButton } from "./CloseErrorButton";
import { useKeptPlace } from "./keptPlace";
import { NOTICE_TONE_CLASSES } from "./noticeTones";
import { ReadingNotice } from "./ReadingNotice";

export interface PageFrameProps {
  title: string;
  /** The page shown: the messages of its own flows and actions show here, no others. */
  page: StudioPage;
  /** Keeps the notice hidden (the studio hides it while the voice job's progress still shows). */
  hideNotice?: boolean;
  /** Shows what the reading of the loaded subtitle left out (the pages that show the subtitle). */
  readingNotice?: boolean;
  children?: ReactNode;
}

export function PageFrame({
  title,
  page,
  hideNotice = false,
  readingNotice = false,
  children,
}: PageFrameProps) {
  const area = useRef<HTMLDivElement>(null);
  const messages = useRef<HTMLDivElement>(null);
  const sections = useRef<HTMLDivElement>(null);
  useKeptPlace(area, sections, messages);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center border-b border-border px-4">
        <h1 className="truncate text-sm font-medium">{title}</h1>
      </div>
      {/* The page keeps its own place as the messages come and go (keptPlace). */}
      <div ref={area} className="page-scroll min-h-0 flex-1 [overflow-anchor:none]">
        <div className="app-selectable mx-auto flex max-w-4xl flex-col gap-4 p-6">
          {/* Takes no room while it holds nothing; opaque between its messages
              and over the gap above it, since the page scrolls under it. */}
          <div
            ref={messages}
            data-slot="page-messages"
            className="sticky top-2 z-20 flex flex-col gap-2 rounded-lg bg-background empty:hidden before:absolute before:inset-x-0 before:bottom-full before:h-2 before:bg-background"
          >
            <ErrorBanner page={page} />
            {readingNotice ? <ReadingNotice /> : null}
            {hideNotice ? null : <Notice page={page} />}
          </div>
          <div ref={sections} className="flex flex-col gap-4">
            {children}
          </div>
        </div>
      </div>
    </div>
  );
}

/** Told once the batch made way for the user's own job. */
export const BATCH_PAUSED_TEXT =
  "批量处理已暂停。现在可以开始别的任务；批量处理正在做的那一步会停下，继续时从这一步重新开始。";

/**
 * The failure of the last flow or action, with its line breaks, and a button
 * that closes it. It stays in view at the top of the scrolling area, so that
 * the failure of a button far down the page shows where the user is; a long
 * text scrolls inside it rather than covering the page.
 */
export function ErrorBanner({ page }: { page: StudioPage }) {
  const error = useJob((j) => (j.errorPage === page ? j.error : null));
  const { clearError, batch, showNotice } = useStudio();
  if (error === null) return null;
  // A job refused while the batch runs: the batch can make way for it.
  const pauseBatch = async () => {
    await batch.pause();
    clearError();
    showNotice(BATCH_PAUSED_TEXT);
  };
  return (
    // Opaque beneath its tint: the page scrolls under it.
    <div data-slot="error-banner" className="rounded-lg bg-background shadow-md">
      <div
        role="alert"
        className="flex items-start gap-2 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive"
      >
        <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p className="max-h-[min(40vh,16rem)] min-w-0 flex-1 overflow-y-auto break-words whitespace-pre-wrap">
          {error}
        </p>
        {error === BATCH_BUSY_TEXT ? (
          <Button type="button" size="xs" variant="outline" onClick={() => void pauseBatch()}>
            暂停批量处理
          </Button>
        ) : null}
        <CloseErrorButton onClick={clearError} />
      </div>
    </div>
  );
}

const NOTICE_TONES = {
  neutral: { icon: CircleSlash, className: NOTICE_TONE_CLASSES.neutral },
  success: { icon: CircleCheck, className: NOTICE_TONE_CLASSES.success },
  warning: { icon: TriangleAlert, className: NOTICE_TONE_CLASSES.warning },
} as const;

/**
 * The result of the last flow, in green, once nothing runs any more; a
 * result that fell short in part (a translation that kept some original
 * text) in amber; a cancellation in the page's neutral colours, since
 * nothing was done. It stays in view as the banner does: a job started far
 * down the page ends there.
 */
export function Notice({ page }: { page: StudioPage }) {
  const notice = useJob((j) => (j.busy || j.noticePage !== page ? null : j.notice));
  const warning = useJob((j) => j.noticeTone === "warning");
  if (notice === null) return null;
  const tone = notice === CANCELLED_TEXT ? "neutral" : warning ? "warning" : "success";
  const { icon: Icon, className } = NOTICE_TONES[tone];
  return (
    // Opaque beneath its tint, as the banner.
    <div data-slot="notice" className="rounded-lg bg-background shadow-md">
      <div
        data-tone={tone}
        className={`flex items-start gap-2 rounded-lg border px-3 py-2 text-sm ${className}`}
      >
        <Icon className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p role="status" className="min-w-0 flex-1 break-words">
          {notice}
        </p>
      </div>
    </div>
  );
}
