/**
 * The dialogs of the 时间轴 menu: 整体平移 (move the cues by a number of
 * seconds), 两点同步 (two cues and their right starts fix a delay and a
 * different frame rate at once) and 修正时间轴 (short cues and overlaps).
 * Each keeps the values it is given until it is sent; a refusal shows in
 * the dialog, which stays open. 取消 (also Esc) changes nothing.
 */
import { AlignHorizontalSpaceAround, MoveHorizontal, Ruler } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";

import { FormField, TextInput } from "@/components/form";
import { Button } from "@/components/ui/button";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";
import { formatSrtTime } from "@/lib/cues";
import {
  DEFAULT_FIX,
  parseOffsetMs,
  parseTimeMs,
  SHIFT_UNREADABLE_TEXT,
  SHIFT_ZERO_TEXT,
  TIME_UNREADABLE_TEXT,
  type ShiftScope,
} from "@/lib/timing";
import { cn } from "@/lib/utils";

import type { ShellTiming } from "./shellState";

export type TimingDialog = "shift" | "sync" | "fix";

export const SHIFT_TITLE = "整体平移";
export const SYNC_TITLE = "两点同步";
export const FIX_TITLE = "修正时间轴";

interface DialogProps {
  timing: ShellTiming;
  close(): void;
}

/** The open dialog of the 时间轴 menu, if any. */
export function TimingDialogs({
  open,
  timing,
  close,
}: {
  open: TimingDialog | null;
  timing: ShellTiming;
  close(): void;
}) {
  return (
    <QuestionDialog open={open !== null} onDismiss={close} slot={`timing-${open ?? "none"}`}>
      {open === "shift" ? <ShiftForm timing={timing} close={close} /> : null}
      {open === "sync" ? <SyncForm timing={timing} close={close} /> : null}
      {open === "fix" ? <FixForm timing={timing} close={close} /> : null}
    </QuestionDialog>
  );
}

/** A dialog's fields, its refusal and its answers; Enter in a field sends it. */
function DialogForm({
  onSubmit,
  error,
  submitLabel,
  children,
}: {
  onSubmit(): void;
  error: string | null;
  submitLabel: string;
  children: ReactNode;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className="flex flex-col gap-3" onSubmit={submit} noValidate>
      {children}
      {error !== null ? (
        <p role="alert" data-slot="timing-error" className="text-sm text-destructive">
          {error}
        </p>
      ) : null}
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button type="button" variant="outline">
            取消
          </Button>
        </QuestionCancel>
        <Button type="submit">{submitLabel}</Button>
      </QuestionAnswers>
    </form>
  );
}

const SCOPES: { value: ShiftScope; label: string }[] = [
  { value: "all", label: "全部字幕" },
  { value: "selected", label: "选中的字幕" },
  { value: "fromCurrent", label: "从当前条到末尾" },
];

function scopeDetail(scope: ShiftScope, timing: ShellTiming): string {
  if (scope === "all") return `（${timing.cueCount} 条）`;
  if (scope === "selected") return `（${timing.selectionCount} 条）`;
  const current = timing.currentCue();
  return current === null ? "" : `（从第 ${current + 1} 条起）`;
}

function ShiftForm({ timing, close }: DialogProps) {
  const [seconds, setSeconds] = useState("");
  const [scope, setScope] = useState<ShiftScope>(timing.selectionCount > 1 ? "selected" : "all");
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const offset = parseOffsetMs(seconds);
    if (offset === null) return setError(SHIFT_UNREADABLE_TEXT);
    if (offset === 0) return setError(SHIFT_ZERO_TEXT);
    const refusal = timing.shiftTimes(offset, scope);
    if (refusal !== null) return setError(refusal);
    close();
  };
  return (
    <>
      <QuestionTitle icon={MoveHorizontal} plain>
        {SHIFT_TITLE}
      </QuestionTitle>
      <QuestionDescription className="text-muted-foreground">
        把字幕整体提前或推后。负数提前，正数推后。
      </QuestionDescription>
      <DialogForm onSubmit={submit} error={error} submitLabel="平移">
        <FormField label="平移秒数">
          <TextInput
            autoFocus
            value={seconds}
            inputMode="decimal"
            placeholder="例如 -2.5 或 1.2"
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => {
              setSeconds(event.target.value);
              setError(null);
            }}
          />
        </FormField>
        <div role="radiogroup" aria-label="平移范围" className="flex flex-col gap-1.5">
          {SCOPES.map(({ value, label }) => {
            const disabled =
              (value === "selected" && timing.selectionCount === 0) ||
              (value === "fromCurrent" && timing.currentCue() === null);
            return (
              <label
                key={value}
                className={cn(
                  "flex items-center gap-2 text-sm",
                  disabled && "cursor-not-allowed opacity-50",
                )}
              >
                <input
                  type="radio"
                  name="shift-scope"
                  value={value}
                  checked={scope === value}
                  disabled={disabled}
                  onChange={() => {
                    setScope(value);
                    setError(null);
                  }}
                  className="accent-primary"
                />
                {label}
                <span className="text-xs text-muted-foreground">{scopeDetail(value, timing)}</span>
              </label>
            );
          })}
        </div>
      </DialogForm>
    </>
  );
}

/** A sync point's fields as typed: the cue's number and its right start. */
interface PointText {
  number: string;
  time: string;
}

function readPoint(point: PointText, which: string): { index: number; timeMs: number } | string {
  const number = /^\s*\d+\s*$/u.test(point.number) ? Number(point.number) : NaN;
  if (!Number.isSafeInteger(number) || number < 1) return `请填写${which}同步点的字幕序号`;
  const timeMs = parseTimeMs(point.time);
  if (timeMs === null) return `${which}同步点的正确时间：${TIME_UNREADABLE_TEXT}`;
  return { index: number - 1, timeMs };
}

function SyncForm({ timing, close }: DialogProps) {
  const startOf = (index: number) => formatSrtTime(timing.cueStart(index));
  const last = Math.max(0, timing.cueCount - 1);
  const [first, setFirst] = useState<PointText>({ number: "1", time: startOf(0) });
  const [second, setSecond] = useState<PointText>({
    number: String(last + 1),
    time: startOf(last),
  });
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const a = readPoint(first, "第一个");
    if (typeof a === "string") return setError(a);
    const b = readPoint(second, "第二个");
    if (typeof b === "string") return setError(b);
    const refusal = timing.syncTimes(a, b);
    if (refusal !== null) return setError(refusal);
    close();
  };
  const field = (
    label: string,
    value: string,
    change: (value: string) => void,
    numeric: boolean,
    autoFocus = false,
  ) => (
    <FormField label={label}>
      <TextInput
        autoFocus={autoFocus}
        value={value}
        inputMode={numeric ? "numeric" : "decimal"}
        spellCheck={false}
        autoComplete="off"
        onChange={(event) => {
          change(event.target.value);
          setError(null);
        }}
      />
    </FormField>
  );
  // A number typed in shows that cue's start as the time to correct.
  const pointNumber = (set: typeof setFirst) => (number: string) =>
    set((point) => {
      const index = Number(number) - 1;
      const known = /^\d+$/u.test(number.trim()) && index >= 0 && index < timing.cueCount;
      return { number, time: known ? startOf(index) : point.time };
    });
  return (
    <>
      <QuestionTitle icon={AlignHorizontalSpaceAround} plain>
        {SYNC_TITLE}
      </QuestionTitle>
      <QuestionDescription className="text-muted-foreground">
        填两条字幕和它们正确的开始时间，其余字幕按这两点成比例调整，能同时修正整体延迟和不同的帧率。
      </QuestionDescription>
      <DialogForm onSubmit={submit} error={error} submitLabel="同步">
        <div className="grid grid-cols-2 gap-3">
          {field("第一个同步点的字幕序号", first.number, pointNumber(setFirst), true, true)}
          {field(
            "第一个同步点的正确时间",
            first.time,
            (time) => setFirst((p) => ({ ...p, time })),
            false,
          )}
          {field("第二个同步点的字幕序号", second.number, pointNumber(setSecond), true)}
          {field(
            "第二个同步点的正确时间",
            second.time,
            (time) => setSecond((p) => ({ ...p, time })),
            false,
          )}
        </div>
      </DialogForm>
    </>
  );
}

/** A number of seconds for the fix, in ms, within what makes sense for it. */
function readSeconds(text: string, label: string, max: number): number | string {
  const ms = parseTimeMs(text);
  if (ms === null || ms > max) return `${label}：请填写 0 到 ${max / 1000} 之间的秒数`;
  return ms;
}

function FixForm({ timing, close }: DialogProps) {
  const [duration, setDuration] = useState(String(DEFAULT_FIX.minDurationMs / 1000));
  const [gap, setGap] = useState(String(DEFAULT_FIX.minGapMs / 1000));
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const minDurationMs = readSeconds(duration, "最短显示时间", 60_000);
    if (typeof minDurationMs === "string") return setError(minDurationMs);
    const minGapMs = readSeconds(gap, "最短间隔", 10_000);
    if (typeof minGapMs === "string") return setError(minGapMs);
    timing.fixTimes({ minDurationMs, minGapMs });
    close();
  };
  return (
    <>
      <QuestionTitle icon={Ruler} plain>
        {FIX_TITLE}
      </QuestionTitle>
      <QuestionDescription className="text-muted-foreground">
        太短的字幕延长到最短显示时间；和下一条重叠或挨得太近的字幕提前结束，留出最短间隔。开始时间不变。
      </QuestionDescription>
      <DialogForm onSubmit={submit} error={error} submitLabel="修正">
        <div className="grid grid-cols-2 gap-3">
          <FormField label="最短显示时间（秒）">
            <TextInput
              autoFocus
              value={duration}
              inputMode="decimal"
              spellCheck={false}
              autoComplete="off"
              onChange={(event) => {
                setDuration(event.target.value);
                setError(null);
              }}
            />
          </FormField>
          <FormField label="最短间隔（秒）">
            <TextInput
              value={gap}
              inputMode="decimal"
              spellCheck={false}
              autoComplete="off"
              onChange={(event) => {
                setGap(event.target.value);
                setError(null);
              }}
            />
          </FormField>
        </div>
      </DialogForm>
    </>
  );
}
