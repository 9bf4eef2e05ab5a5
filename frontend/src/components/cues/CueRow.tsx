/** One cue of the list: its number and times, its text to edit in place, and its split and merge buttons. */
import {
  memo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

import { Button } from "@/components/ui/button";
import { Tip } from "@/components/ui/tooltip";
import type { SubtitleCue } from "@/lib/types";
import { cn } from "@/lib/utils";

import { SIZES_ITSELF, useAutoGrow } from "./autoGrow";
import { canSplitSentences, cueSeekTarget, cueTimeLine, isLongCue } from "./cueRules";

/** What a row does with the cues and the player; the same object for every row. */
export interface CueOperations {
  updateCueText(index: number, text: string): void;
  splitCueSentences(index: number): void;
  splitCueAt(index: number, caret: number): void;
  mergeCueWithNext(index: number): void;
  requestSeek(time: number): void;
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
  ops: CueOperations;
}

/** Keeps the caret in the text box when a button is pressed. */
const keepFocus = (event: MouseEvent) => event.preventDefault();
/** A press in the button row is no click on the cue. */
const noSeek = (event: MouseEvent) => event.stopPropagation();

export const CueRow = memo(function CueRow({
  index,
  cue,
  active,
  disabled,
  hasNext,
  ops,
}: CueRowProps) {
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const [editing, setEditing] = useState(false);
  useAutoGrow(boxRef, cue.text);

  const long = isLongCue(cue.text);
  const showActions = editing && !disabled && (long || hasNext);
  const caret = () => boxRef.current?.selectionStart ?? 0;

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && long) {
      event.preventDefault();
      ops.splitCueAt(index, caret());
    }
  };

  // Focus moving between the text box and its buttons keeps the buttons shown.
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setEditing(false);
  };

  return (
    <div
      data-cue-index={index}
      data-active={active ? "true" : undefined}
      className={cn(
        "cue-row flex cursor-pointer flex-col gap-1.5 border-b border-border px-3 py-2",
        active && "bg-emerald-50 dark:bg-emerald-950/50",
      )}
      onClick={() => ops.requestSeek(cueSeekTarget(cue))}
    >
      <div className="text-xs text-muted-foreground tabular-nums">{cueTimeLine(index, cue)}</div>
      <div className="flex flex-col gap-1.5" onFocus={() => setEditing(true)} onBlur={onBlur}>
        <textarea
          ref={boxRef}
          rows={1}
          spellCheck={false}
          aria-label={`第 ${index + 1} 条字幕`}
          value={cue.text}
          disabled={disabled}
          onChange={(event) => ops.updateCueText(index, event.target.value)}
          onKeyDown={onKeyDown}
          className={cn(
            "app-selectable block w-full resize-none overflow-hidden rounded-md border border-input bg-background px-2 py-1 text-sm leading-relaxed outline-none",
            "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-60 dark:bg-input/30",
            SIZES_ITSELF && "field-sizing-content",
            active &&
              "border-emerald-400 bg-emerald-50 dark:border-emerald-600 dark:bg-emerald-950/60",
          )}
        />
        {showActions ? (
          <div
            data-slot="cue-actions"
            className="flex flex-wrap gap-1"
            onMouseDown={keepFocus}
            onClick={noSeek}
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
          </div>
        ) : null}
      </div>
    </div>
  );
});
