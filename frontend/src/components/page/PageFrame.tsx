/**
 * The frame of a working page: a 40 px header with the page's title, then one
 * scrolling, centred column whose first blocks are the banner of the last
 * failure (kept in view while the column scrolls) and the notice of the last
 * result.
 */
import { CircleAlert } from "lucide-react";
import type { ReactNode } from "react";

import { shallowEqual, useJob, useStudio } from "@/state";

import { CloseErrorButton } from "./CloseErrorButton";

export interface PageFrameProps {
  title: string;
  /** Keeps the notice hidden (the studio hides it while the voice job's progress still shows). */
  hideNotice?: boolean;
  children?: ReactNode;
}

export function PageFrame({ title, hideNotice = false, children }: PageFrameProps) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center border-b border-border px-4">
        <h1 className="truncate text-sm font-medium">{title}</h1>
      </div>
      <div className="page-scroll min-h-0 flex-1">
        <div className="app-selectable mx-auto flex max-w-4xl flex-col gap-4 p-6">
          <ErrorBanner />
          {hideNotice ? null : <Notice />}
          {children}
        </div>
      </div>
    </div>
  );
}

/**
 * The failure of the last flow or action, with its line breaks, and a button
 * that closes it. It stays in view at the top of the scrolling area, so that
 * the failure of a button far down the page shows where the user is. Coming
 * while the page is scrolled down, it takes its room above what the user
 * sees, which moves down by that room rather than under the banner; a long
 * text scrolls inside it rather than covering the page.
 */
export function ErrorBanner() {
  const error = useJob((j) => j.error);
  const { clearError } = useStudio();
  if (error === null) return null;
  return (
    // Opaque beneath its tint, and over the gap above it: the page scrolls under it.
    <div
      data-slot="error-banner"
      className="sticky top-2 z-20 rounded-lg bg-background shadow-md before:absolute before:inset-x-0 before:bottom-full before:h-2 before:bg-background"
    >
      <div
        role="alert"
        className="flex items-start gap-2 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive"
      >
        <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden="true" />
        <p className="max-h-[min(40vh,16rem)] min-w-0 flex-1 overflow-y-auto break-words whitespace-pre-wrap">
          {error}
        </p>
        <CloseErrorButton onClick={clearError} />
      </div>
    </div>
  );
}

/** The result of the last flow, in green, once nothing runs any more. */
export function Notice() {
  const { notice, busy } = useJob((j) => ({ notice: j.notice, busy: j.busy }), shallowEqual);
  if (notice === null || busy) return null;
  return (
    <p role="status" className="text-sm text-emerald-600 dark:text-emerald-400">
      {notice}
    </p>
  );
}
