/**
 * A cue's start or end, as a field: "HH:MM:SS,mmm", also taking seconds
 * ("12.5") and "1:02.3". Enter or leaving the field commits; a time that
 * cannot be read, or one the cue refuses (an end not after its start), is
 * not committed and its hint shows under the row's times. Alt+← and Alt+→
 * move the time by 100 ms, each move one change of the cue.
 *
 * As the cue's text box, it is a plain box until it takes the focus, and
 * only then a real input: a list of ten thousand rows would otherwise hold
 * twenty thousand inputs.
 */
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

import { formatSrtTime } from "@/lib/cues";
import { parseTimeMs, TIME_UNREADABLE_TEXT } from "@/lib/timing";
import { cn } from "@/lib/utils";

/** How far Alt+← and Alt+→ move a time. */
export const NUDGE_MS = 100;

export interface TimeFieldProps {
  label: string;
  ms: number;
  disabled: boolean;
  /** Sets the time; answers why the cue refused it, or null. */
  commit(ms: number): string | null;
  /** The field's hint changed: a refusal to show under the row's times, or null. */
  onHint(hint: string | null): void;
  /** The id of the row's hint line, which the field names while it is refused. */
  hintId: string;
  invalid: boolean;
}

const BOX =
  "app-selectable inline-block h-5 w-[7.7em] rounded border border-input bg-background px-1 text-xs leading-[1.1rem] tabular-nums outline-none dark:bg-input/30";

export function TimeField({
  label,
  ms,
  disabled,
  commit,
  onHint,
  hintId,
  invalid,
}: TimeFieldProps) {
  const [editing, setEditing] = useState(false);
  /** What the user typed and has not committed; null shows the cue's time. */
  const [draft, setDraft] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const shown = draft ?? formatSrtTime(ms / 1000);

  // A change of the cue from elsewhere (an undo, a drag) replaces a refused
  // draft; the row takes its hint away then.
  const [seenMs, setSeenMs] = useState(ms);
  if (seenMs !== ms) {
    setSeenMs(ms);
    if (!editing && draft !== null) setDraft(null);
  }

  useLayoutEffect(() => {
    if (!editing) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [editing]);

  /** Commits a time; answers whether the cue took it. */
  const tryCommit = (value: number | null): boolean => {
    const refusal = value === null ? TIME_UNREADABLE_TEXT : commit(value);
    onHint(refusal);
    if (refusal === null) setDraft(null);
    return refusal === null;
  };

  const commitDraft = () => {
    if (draft === null || draft === formatSrtTime(ms / 1000)) {
      setDraft(null);
      onHint(null);
      return;
    }
    tryCommit(parseTimeMs(draft));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      commitDraft();
      inputRef.current?.select();
    } else if (event.key === "Escape") {
      event.preventDefault();
      setDraft(null);
      onHint(null);
    } else if (
      event.altKey &&
      !event.ctrlKey &&
      !event.metaKey &&
      (event.key === "ArrowLeft" || event.key === "ArrowRight")
    ) {
      event.preventDefault();
      const base = draft === null ? ms : (parseTimeMs(draft) ?? ms);
      if (tryCommit(base + (event.key === "ArrowLeft" ? -NUDGE_MS : NUDGE_MS))) {
        // The input shows the new time once the cue has it; keep it selected for the next key.
        requestAnimationFrame(() => inputRef.current?.select());
      }
    }
  };

  if (editing && !disabled) {
    return (
      <input
        ref={inputRef}
        type="text"
        inputMode="decimal"
        spellCheck={false}
        autoComplete="off"
        aria-label={label}
        aria-invalid={invalid || undefined}
        aria-describedby={invalid ? hintId : undefined}
        value={shown}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          commitDraft();
          setEditing(false);
        }}
        className={cn(
          BOX,
          "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50",
          invalid && "border-destructive",
        )}
      />
    );
  }
  return (
    <span
      role="textbox"
      aria-label={label}
      aria-disabled={disabled || undefined}
      aria-invalid={invalid || undefined}
      aria-describedby={invalid ? hintId : undefined}
      tabIndex={disabled ? undefined : 0}
      data-slot="cue-time"
      onFocus={() => {
        if (!disabled) setEditing(true);
      }}
      className={cn(
        BOX,
        "cursor-text",
        disabled && "cursor-not-allowed opacity-60",
        invalid && "border-destructive text-destructive",
      )}
    >
      {shown}
    </span>
  );
}
