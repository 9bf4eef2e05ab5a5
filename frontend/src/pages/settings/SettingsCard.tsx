import { CircleAlert } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";

import { CloseErrorButton } from "@/components/page";
import { cn } from "@/lib/utils";
import { useJob, useStudio } from "@/state";

import { cardError, type ErrorCard } from "./settingsRules";

export interface SettingsCardProps {
  title: ReactNode;
  /** Words at the right of the title: green when they report readiness. */
  status?: string;
  statusReady?: boolean;
  /** Things at the right of the title instead of a status. */
  actions?: ReactNode;
  label?: string;
  className?: string;
  children?: ReactNode;
}

/** One card of a settings section. */
export function SettingsCard({
  title,
  status,
  statusReady = false,
  actions,
  label,
  className,
  children,
}: SettingsCardProps) {
  return (
    <section
      aria-label={label ?? (typeof title === "string" ? title : undefined)}
      className={cn(
        "flex flex-col gap-3 rounded-xl border border-border bg-card p-4 text-card-foreground",
        className,
      )}
    >
      <div className="flex min-h-6 items-center justify-between gap-3">
        <h2 className="min-w-0 truncate text-sm font-medium">{title}</h2>
        {status !== undefined ? (
          <span
            data-slot="card-status"
            data-ready={statusReady ? "true" : "false"}
            className={cn(
              "shrink-0 text-xs",
              statusReady ? "text-emerald-600 dark:text-emerald-400" : "text-muted-foreground",
            )}
          >
            {status}
          </span>
        ) : null}
        {actions}
      </div>
      {children}
    </section>
  );
}

/**
 * A small line in the destructive colour, led by an alert icon; its line
 * breaks are kept. With `onDismiss` a cross at its end closes it. A new text
 * is scrolled into view by the least movement: the failure of a button lower
 * in the section, or of a job begun on another page, is seen where the user is.
 */
export function ErrorLine({ text, onDismiss }: { text: string; onDismiss?: () => void }) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    line.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  return (
    <p ref={line} role="alert" className="flex items-start gap-1.5 text-xs text-destructive">
      <CircleAlert className="mt-px size-3.5 shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{text}</span>
      {/* The cross is taller than the line: it overhangs instead of pushing the card apart. */}
      {onDismiss ? <CloseErrorButton onClick={onDismiss} className="-my-1 -mr-1" /> : null}
    </p>
  );
}

/** The page-wide error where this card shows it (see `cardError`), with its cross. */
export function PageErrorLine({ card }: { card: ErrorCard | null }) {
  const text = useJob((j) => cardError(j, card));
  const { clearError } = useStudio();
  return text === null ? null : <ErrorLine text={text} onDismiss={clearError} />;
}

/** A framed list of name / state rows. */
export function StatusList({ children }: { children: ReactNode }) {
  return (
    <ul className="divide-y divide-border overflow-hidden rounded-lg border border-border text-sm">
      {children}
    </ul>
  );
}

export function StatusRow({
  name,
  state,
  ready,
  detail,
}: {
  name: string;
  state: string;
  ready: boolean;
  /** A path under the row, cut at the end of the line, whole as tooltip. */
  detail?: string | null;
}) {
  return (
    <li className="flex flex-col gap-0.5 px-3 py-2">
      <div className="flex items-center justify-between gap-3">
        <span className="font-medium">{name}</span>
        <span
          data-ready={ready ? "true" : "false"}
          className={cn(
            "min-w-0 truncate text-xs",
            ready ? "text-emerald-600 dark:text-emerald-400" : "text-muted-foreground",
          )}
        >
          {state}
        </span>
      </div>
      {detail ? (
        <span className="truncate text-xs text-muted-foreground" title={detail}>
          {detail}
        </span>
      ) : null}
    </li>
  );
}

/** Why the set-up buttons are greyed out while another job runs. */
export const BUSY_HINT = "正在处理任务，完成后再试";
