/**
 * One cue of the list: its number, its start and end as fields, its reading
 * speed (amber when too fast or a line too long), its text to edit in place,
 * and its split, merge and delete buttons. Ctrl+click adds the row to the
 * selection or takes it out, Shift+click selects the rows from the current one.
 *
 * A list holds thousands of rows, and a text area is one of the costliest
 * elements to create and lay out. So a row shows its text in a plain box that
 * looks like the text box and answers to the keyboard and to screen readers
 * as one; focusing it (a click puts the caret where the click was, Tab at the
 * end of the text) swaps in the real text area, and leaving the row's editor
 * swaps the plain box back. Every keystroke goes to the cues at once, so the
 * swap never drops an edit.
 */
import {
  memo,
  useCallback,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from "react";

import { Button } from "@/components/ui/button";
import { Tip } from "@/components/ui/tooltip";
import type { CueLimits } from "@/lib/readingSpeed";
import { toMs } from "@/lib/timing";
import type { SubtitleCue } from "@/lib/types";
import { cn } from "@/lib/utils";
import type { SelectMode } from "@/state/subtitleEditor";

import { SIZES_ITSELF, useAutoGrow } from "./autoGrow";
import { revealEditor, useCaretInView } from "./caretInView";
import { canSplitSentences, cueSeekTarget, isLongCue, rowReading } from "./cueRules";
import { TimeField } from "./TimeField";

/** What a row does with the cues and the player; the same object for every row. */
export interface CueOperations {
  updateCueText(index: number, text: string): void;
  splitCueSentences(index: number): void;
  splitCueAt(index: number, caret: number): void;
  mergeCueWithNext(index: number): void;
  deleteCue(index: number): void;
  /** Sets a cue's start or end (ms); answers why the cue refused it, or null. */
  setCueTime(index: number, edge: "start" | "end", ms: number): string | null;
  selectCue(index: number, mode: SelectMode): void;
  /** What identifies a cue's row across changes of its times. */
  rowKeyOf(cue: SubtitleCue): string;
  /** The text box of a cue opened: typing in it starts a new step of the history. */
  endTypingRun(): void;
  requestSeek(time: number): void;
  /**
   * Where the caret goes when this cue's text box opens because the list
   * shows the cue an undo changed: a place (null: the end of the text), or
   * undefined when the list asked nothing for this cue.
   */
  takeCaret(index: number): number | null | undefined;
}

export interface CueRowProps {
  /** The cue's index in the whole list (not among the matches). */
  index: number;
  cue: SubtitleCue;
  /** The cue of the play position. */
  active: boolean;
  /** No editing while a job runs. */
  disabled: boolean;
  hasNext: boolean;
  /** In the selection. */
  selected: boolean;
  limits: CueLimits;
  ops: CueOperations;
}

/** A reading check the row fails, in amber. */
function ReadingFlag({ children }: { children: string }) {
  return (
    <span className="rounded bg-amber-500/15 px-1 font-medium text-amber-700 dark:text-amber-300">
      {children}
    </span>
  );
}

/** The scroll container of the rows. */
const CUE_LIST = '[data-slot="cue-list"]';

/** Keeps the caret in the text box when a button is pressed; a press there is no press on the cue. */
const keepFocus = (event: MouseEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

/** One look for the plain box and the text area, so that the swap does not move a pixel. */
const BOX =
  "app-selectable block w-full min-h-[calc(1.625em+0.5rem+2px)] rounded-md border border-input bg-background px-2 py-1 text-sm leading-relaxed whitespace-pre-wrap break-words outline-none dark:bg-input/30";
const ACTIVE_BOX =
  "border-emerald-400 bg-emerald-50 dark:border-emerald-600 dark:bg-emerald-950/60";

/** The text as the plain box shows it: a trailing line feed keeps its empty last line. */
export function shownText(text: string): string {
  return text === "" || text.endsWith("\n") ? `${text}\u200b` : text;
}

/** The offset in the text under a point of the plain box, when the engine can tell it. */
function offsetAtPoint(box: HTMLElement, x: number, y: number, length: number): number | null {
  const doc = box.ownerDocument as Document & {
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  const range = doc.caretRangeFromPoint?.(x, y);
  if (!range || !box.contains(range.startContainer)) return null;
  return Math.min(range.startOffset, length);
}

interface PlainCueTextProps {
  text: string;
  label: string;
  disabled: boolean;
  active: boolean;
  /** Where a press put the caret, for the text area that takes the box's place. */
  caretOnOpenRef: RefObject<number | null>;
  /** The box took the focus: the row swaps in its text area. */
  open(): void;
}

/**
 * The plain box of a row's text. A change of the cue's times alone (a
 * shift of every cue) renders the row's times again, not this box.
 */
const PlainCueText = memo(function PlainCueText({
  text,
  label,
  disabled,
  active,
  caretOnOpenRef,
  open,
}: PlainCueTextProps) {
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || disabled) return;
    caretOnOpenRef.current = offsetAtPoint(
      event.currentTarget,
      event.clientX,
      event.clientY,
      text.length,
    );
  };
  return (
    <div
      role="textbox"
      aria-label={label}
      aria-multiline="true"
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? undefined : 0}
      spellCheck={false}
      data-slot="cue-text"
      onMouseDown={onMouseDown}
      onFocus={() => {
        if (!disabled) open();
      }}
      className={cn(
        BOX,
        "cursor-text",
        disabled && "cursor-not-allowed opacity-60",
        active && ACTIVE_BOX,
      )}
    >
      {shownText(text)}
    </div>
  );
});

export const CueRow = memo(function CueRow({
  index,
  cue,
  active,
  disabled,
  hasNext,
  selected,
  limits,
  ops,
}: CueRowProps) {
  const [editing, setEditing] = useState(false);
  /** Why a time typed into one of the fields was refused, shown under them. */
  const [hint, setHint] = useState<string | null>(null);
  const hintId = useId();
  const startMs = toMs(cue.start);
  const endMs = toMs(cue.end);
  // Times changed from elsewhere (an undo, a drag) answer a refusal of the ones typed.
  const [seenTimes, setSeenTimes] = useState(`${startMs}|${endMs}`);
  if (seenTimes !== `${startMs}|${endMs}`) {
    setSeenTimes(`${startMs}|${endMs}`);
    if (hint !== null) setHint(null);
  }
  const reading = rowReading(cue, limits);
  /** Where the caret goes when the text area appears: where a click was, else the end of the text. */
  const caretOnOpen = useRef<number | null>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const actionsRef = useRef<HTMLDivElement>(null);
  const label = `第 ${index + 1} 条字幕`;
  // Only the row being edited needs to know: the buttons and Ctrl+Enter are there alone.
  const long = editing && isLongCue(cue.text);
  const showActions = editing && !disabled;
  const caret = () => areaRef.current?.selectionStart ?? 0;

  useAutoGrow(areaRef, editing ? cue.text : null);
  // After autoGrow: the box has its new height when the caret is brought into the list's view.
  useCaretInView(areaRef, actionsRef, editing ? cue.text : null, CUE_LIST);
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!editing || !area) return;
    const at = caretOnOpen.current ?? area.value.length;
    caretOnOpen.current = null;
    area.focus();
    area.setSelectionRange(at, at);
    revealEditor(area, actionsRef.current, CUE_LIST);
  }, [editing]);

  // A press anywhere on the row seeks once and makes it the current row; the
  // text box swapped in under the pointer would leave a click without a
  // clear target. With Ctrl or Shift the press selects and does nothing else.
  const onRowMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.ctrlKey || event.metaKey || event.shiftKey) {
      event.preventDefault();
      ops.selectCue(index, event.shiftKey ? "range" : "toggle");
      return;
    }
    ops.selectCue(index, "only");
    ops.requestSeek(cueSeekTarget(cue));
  };

  const openEditor = useCallback(() => {
    const asked = ops.takeCaret(index);
    if (asked !== undefined) caretOnOpen.current = asked;
    ops.endTypingRun();
    setEditing(true);
  }, [ops, index]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && long) {
      event.preventDefault();
      ops.splitCueAt(index, caret());
    }
  };

  // Focus moving between the text area and its buttons keeps the editor open.
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    const to = event.relatedTarget as Node | null;
    if (to && event.currentTarget.contains(to)) return;
    // The plain box losing the focus is the text area taking its place.
    if ((event.target as Element).getAttribute("data-slot") === "cue-text") return;
    setEditing(false);
  };

  return (
    <div
      data-cue-index={index}
      data-active={active ? "true" : undefined}
      data-selected={selected ? "true" : undefined}
      aria-selected={selected}
      className={cn(
        "flex cursor-pointer flex-col gap-1.5 border-b border-border px-3 py-2",
        active && "bg-emerald-50 dark:bg-emerald-950/50",
        selected && "bg-sky-50 shadow-[inset_3px_0_0_var(--color-sky-500)] dark:bg-sky-950/40",
        selected && active && "bg-emerald-100/70 dark:bg-emerald-900/40",
      )}
      onMouseDown={onRowMouseDown}
      onBlur={onBlur}
    >
      <div
        data-slot="cue-times"
        className="flex flex-wrap items-center gap-x-1.5 gap-y-1 text-xs text-muted-foreground tabular-nums"
      >
        <span>{index + 1}.</span>
        <TimeField
          label={`第 ${index + 1} 条开始时间`}
          ms={startMs}
          disabled={disabled}
          commit={(ms) => ops.setCueTime(index, "start", ms)}
          onHint={setHint}
          hintId={hintId}
          invalid={hint !== null}
        />
        <span aria-hidden="true">–</span>
        <TimeField
          label={`第 ${index + 1} 条结束时间`}
          ms={endMs}
          disabled={disabled}
          commit={(ms) => ops.setCueTime(index, "end", ms)}
          onHint={setHint}
          hintId={hintId}
          invalid={hint !== null}
        />
        <span
          data-slot="cue-speed"
          className={cn(reading.tooFast && "text-amber-700 dark:text-amber-300")}
        >
          {reading.speed}
        </span>
        {reading.tooFast ? <ReadingFlag>过快</ReadingFlag> : null}
        {reading.tooLong ? <ReadingFlag>过长</ReadingFlag> : null}
      </div>
      {hint !== null ? (
        <p id={hintId} role="alert" data-slot="cue-time-hint" className="text-xs text-destructive">
          {hint}
        </p>
      ) : null}
      {editing ? (
        <textarea
          ref={areaRef}
          rows={1}
          spellCheck={false}
          aria-label={label}
          value={cue.text}
          disabled={disabled}
          onChange={(event) => ops.updateCueText(index, event.target.value)}
          onKeyDown={onKeyDown}
          className={cn(
            BOX,
            "resize-none overflow-hidden focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-60",
            SIZES_ITSELF && "field-sizing-content",
            active && ACTIVE_BOX,
          )}
        />
      ) : (
        <PlainCueText
          text={cue.text}
          label={label}
          disabled={disabled}
          active={active}
          caretOnOpenRef={caretOnOpen}
          open={openEditor}
        />
      )}
      {showActions ? (
        <div
          ref={actionsRef}
          data-slot="cue-actions"
          className="flex flex-wrap gap-1"
          onMouseDown={keepFocus}
        >
          {canSplitSentences(cue.text) ? (
            <Button
              type="button"
              variant="ghost"
              size="xs"
              onClick={() => ops.splitCueSentences(index)}
            >
              按句拆开
            </Button>
          ) : null}
          {long ? (
            <Tip text="把光标放在断开的位置，或按 Ctrl+Enter">
              <Button
                type="button"
                variant="ghost"
                size="xs"
                onClick={() => ops.splitCueAt(index, caret())}
              >
                在光标处拆开
              </Button>
            </Tip>
          ) : null}
          {hasNext ? (
            <Button
              type="button"
              variant="ghost"
              size="xs"
              onClick={() => ops.mergeCueWithNext(index)}
            >
              并入下一条
            </Button>
          ) : null}
          <Button type="button" variant="ghost" size="xs" onClick={() => ops.deleteCue(index)}>
            删除这条
          </Button>
        </div>
      ) : null}
    </div>
  );
});
