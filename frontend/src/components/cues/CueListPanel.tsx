/**
 * The right-hand panel: the cue list with its search, its count and its
 * notices (the words run, section, piece, entered, generation and held are
 * those of index.ts).
 *
 * Every matching row is drawn. A row renders again only when its own inputs
 * change: a move of the play position that keeps the same cue renders no row,
 * and typing into one cue renders that cue's row alone.
 */
import { Search, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";

import { PathText } from "@/components/page/PathText";
import type { SubtitleCue } from "@/lib/types";
import { useJob, useSettings, useStudio, useSubtitle } from "@/state";
import { usePlaybackActions, usePlaybackSelector, type PlaybackState } from "@/state/playback";

import type { CueOperations } from "./CueRow";
import { changedRuns, CueSection, ROW_ESTIMATE_PX, type CueListDrawing } from "./CueRun";
import {
  activeCueIndex,
  cueCountText,
  cueMatches,
  followScroll,
  listSections,
  matchingCueIndexes,
  normalizeQuery,
  RUN_ROWS,
  runsOf,
  scrollToShow,
  waitingRunsInView,
} from "./cueRules";
import { useEnteredRuns } from "./useEnteredRuns";

export const EMPTY_TEXT = "选择字幕文件后，这里会列出每一条，可以直接修改文字。";
export const NO_MATCH_TEXT = "没有匹配的字幕";
export const LOCKED_TEXT = "正在进行任务，字幕暂时不能修改；任务结束后可以继续编辑。";

/** A key that would write into a text box (a character, a line break, a deletion, an input method's key). */
function isTypingKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  if (event.key.length === 1) return event.key !== " ";
  return ["Enter", "Backspace", "Delete", "Process"].includes(event.key);
}

/**
 * A row's top edge in the list's content. A run's containment makes it the
 * offset parent of its rows, so a row's own offset counts from its run.
 */
function topInList(row: HTMLElement, list: HTMLElement): number {
  let top = 0;
  for (let box: Element | null = row; box instanceof HTMLElement && box !== list;) {
    top += box.offsetTop;
    box = box.offsetParent;
  }
  return top;
}

/**
 * The runs the list shows, or would show within one more view's height above
 * or below, and the run of the focused row: runs in the page by their boxes,
 * runs still to enter by the boxes that keep their room. The boxes stand in
 * list order, so the first one in reach is found by halving: reading where a
 * box lies costs the engine a check of the whole layout, too much to do for
 * each of hundreds of runs on every change.
 */
function runsShown(list: HTMLElement | null): number[] {
  if (!list) return [];
  const margin = list.clientHeight;
  const viewTop = list.scrollTop - margin;
  const viewBottom = list.scrollTop + list.clientHeight + margin;
  const shown: number[] = [];
  const focused = list.ownerDocument.activeElement?.closest<HTMLElement>('[data-slot="cue-run"]');
  if (focused && list.contains(focused)) shown.push(Number(focused.dataset.run));
  const boxes: HTMLElement[] = [];
  for (const section of list.children) {
    for (const box of section.children) if (box instanceof HTMLElement) boxes.push(box);
  }
  let low = 0;
  let high = boxes.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    const box = boxes[mid];
    if (topInList(box, list) + box.offsetHeight > viewTop) high = mid;
    else low = mid + 1;
  }
  for (let at = low; at < boxes.length; at++) {
    const box = boxes[at];
    const top = topInList(box, list);
    if (top >= viewBottom) break;
    if (box.dataset.slot === "cue-run") {
      shown.push(Number(box.dataset.run));
      continue;
    }
    const covered = waitingRunsInView(
      top,
      Number(box.dataset.firstRun),
      Number(box.dataset.runs),
      RUN_ROWS * ROW_ESTIMATE_PX,
      viewTop,
      viewBottom,
    );
    if (covered) for (let run = covered[0]; run <= covered[1]; run++) shown.push(run);
  }
  return shown;
}

const NO_CUES: readonly SubtitleCue[] = [];
/** How long the runs the list shows, once read, serve the steps of runs coming in. */
const SHOWN_RUNS_KEPT_MS = 100;

/**
 * The row of cue `index` in run `run`, once that run is in the page. It is
 * looked for in its own run: a run still held at an earlier list may hold a
 * row of that number too (a search's matches change when the numbers do).
 */
function rowInList(list: HTMLElement, run: number, index: number): HTMLElement | null {
  if (run < 0) return null;
  return list.querySelector<HTMLElement>(`[data-run="${run}"] > [data-cue-index="${index}"]`);
}

/** The row of the list whose text box (or one of its buttons) has the keyboard, if any. */
function editedRow(list: HTMLElement): HTMLElement | null {
  const focused = list.ownerDocument.activeElement;
  if (!focused || !list.contains(focused)) return null;
  return focused.closest<HTMLElement>("[data-cue-index]");
}

export function CueListPanel() {
  const studio = useStudio();
  const { requestSeek } = usePlaybackActions();
  const cues = useSubtitle((s) => s.subtitle?.cues ?? null);
  const shownCue = useSubtitle((s) => s.shownCue);
  const loaded = useSubtitle((s) => s.status === "loaded");
  const srtPath = useSubtitle((s) => s.srtPath);
  const saved = useSubtitle((s) => s.subtitleSaved);
  const keptOriginal = useSubtitle((s) => s.keptOriginal);
  const selectionList = useSubtitle((s) => s.selection);
  const selection = useMemo(() => new Set(selectionList), [selectionList]);
  const limits = useSettings((s) => s.cueLimits);
  const busy = useJob((j) => j.busy);
  const [query, setQuery] = useState("");
  const listRef = useRef<HTMLDivElement>(null);
  // A cue an undo changed that the search hides is shown by clearing the search.
  const [searchClearedFor, setSearchClearedFor] = useState(0);
  if (shownCue && shownCue.id !== searchClearedFor) {
    setSearchClearedFor(shownCue.id);
    const cue = cues?.[shownCue.index];
    if (cue && !shownCue.keepSearch && !cueMatches(shownCue.index, cue.text, normalizeQuery(query)))
      setQuery("");
  }

  // With no query every cue matches, and a text edit keeps the same list of
  // matches: the runs are then not cut again on every keystroke.
  const q = normalizeQuery(query);
  const allCount = q === "" && cues ? cues.length : 0;
  const everyIndex = useMemo(() => Array.from({ length: allCount }, (_, i) => i), [allCount]);
  const searched = useMemo(
    () => (cues && q !== "" ? matchingCueIndexes(cues, q) : null),
    [cues, q],
  );
  const matches = searched ?? everyIndex;
  // Runs whose rows stay the same keep their identity, so an edit renders one run.
  const [runCache, setRunCache] = useState(() => ({ matches, runs: runsOf(matches) }));
  let runs = runCache.runs;
  if (runCache.matches !== matches) {
    runs = runsOf(matches, runCache.runs);
    setRunCache({ matches, runs });
  }
  const selectActive = useCallback((p: PlaybackState) => activeCueIndex(cues, p.time), [cues]);
  const activeIndex = usePlaybackSelector(selectActive);

  /** The caret the text box of the cue an undo changed opens with, until that box takes it. */
  const caretAsked = useRef<{ index: number; caret: number | null } | null>(null);
  const ops = useMemo<CueOperations>(
    () => ({
      updateCueText: studio.updateCueText,
      splitCueSentences: studio.splitCueSentences,
      splitCueAt: studio.splitCueAt,
      mergeCueWithNext: studio.mergeCueWithNext,
      deleteCue: studio.deleteCue,
      setCueTime: studio.setCueTime,
      selectCue: studio.selectCue,
      rowKeyOf: studio.rowKeyOf,
      endTypingRun: studio.endTypingRun,
      requestSeek,
      takeCaret(index) {
        const asked = caretAsked.current;
        if (asked?.index !== index) return undefined;
        caretAsked.current = null;
        return asked.caret;
      },
    }),
    [studio, requestSeek],
  );

  const disabled = busy || !loaded;
  const drawing = useMemo<CueListDrawing>(
    () => ({ cues: cues ?? NO_CUES, runs, activeIndex, disabled, selection, limits, ops }),
    [cues, runs, activeIndex, disabled, selection, limits, ops],
  );
  // The runs of the cue spoken and of the cue an undo shows draw every change
  // at once: the list looks their rows up to follow and to show them.
  const runOfCue = (index: number) => {
    const place = q === "" ? index : matches.indexOf(index);
    return place < 0 ? -1 : Math.floor(place / RUN_ROWS);
  };
  const keep = [activeIndex, shownCue?.index ?? -1]
    .filter((index) => index >= 0)
    .map(runOfCue)
    .filter((run) => run >= 0);
  // Reading which runs the list shows lays the page out: between two steps
  // of runs catching up that is a second layout in every frame. What was
  // read serves the steps for a moment, unless the list was scrolled or
  // focused, changed, or more runs came in meanwhile.
  const shownRead = useRef<{ runs: number[]; at: number } | null>(null);
  const shownNow = () => {
    const read = shownRead.current;
    if (read && performance.now() - read.at < SHOWN_RUNS_KEPT_MS) return read.runs;
    const runs = runsShown(listRef.current);
    shownRead.current = { runs, at: performance.now() };
    return runs;
  };
  const entered = useEnteredRuns(
    runs.length,
    `${srtPath}\n${loaded}\n${q}`,
    drawing,
    changedRuns,
    keep,
    shownNow,
  );
  useLayoutEffect(() => {
    shownRead.current = null;
  }, [drawing, entered.count]);
  const sections = useMemo(() => listSections(entered.runs), [entered.runs]);
  // A jump into runs still to come or still drawing an earlier list (the
  // scroll bar dragged, a key) brings them in before the frame is drawn, so it
  // shows their rows as they are now rather than empty room or old numbers.
  const onListScroll = () => {
    shownRead.current = null;
    if (!entered.all) entered.enterNow(shownNow());
  };

  // The cue an undo or redo changed is brought into view and its text box
  // takes the keys, with the caret where the change was; its run is in the
  // page and up to date, as the list keeps it.
  const shownDone = useRef(0);
  const showCue = useEffectEvent(() => {
    const list = listRef.current;
    if (!shownCue || shownDone.current === shownCue.id || !cues) return;
    const { index, caret } = shownCue;
    shownDone.current = shownCue.id;
    if (!list) return;
    const row = rowInList(list, runOfCue(index), index);
    if (!row) return;
    const top = scrollToShow(
      topInList(row, list),
      row.offsetHeight,
      list.scrollTop,
      list.clientHeight,
    );
    if (top !== null) list.scrollTop = top;
    const area = row.querySelector("textarea");
    if (area) {
      const at = caret ?? area.value.length;
      area.focus({ preventScroll: true });
      area.setSelectionRange(at, at);
      return;
    }
    caretAsked.current = { index, caret };
    row.querySelector<HTMLElement>('[data-slot="cue-text"]')?.focus({ preventScroll: true });
    if (caretAsked.current?.index === index) caretAsked.current = null;
  });
  useEffect(() => {
    showCue();
  }, [shownCue, matches]);

  // The cue being spoken is brought into view, with the least movement,
  // without taking the focus from a cue being edited and without moving that
  // cue out of view: a click into a cue past the video's end seeks, the video
  // stops at its end, and the cue spoken there is another, far away, while
  // the keys still go to the cue clicked. Such a cue is passed over, not
  // followed later: the list follows again from the next cue spoken.
  // A row still waiting to enter the list is followed once it is in.
  const followed = useRef(-1);
  const follow = useEffectEvent((index: number): "absent" | "shown" | "scrolled" => {
    const list = listRef.current;
    if (!list || list.clientHeight < 1) return "shown";
    const row = rowInList(list, runOfCue(index), index);
    if (!row) return "absent";
    const edited = editedRow(list);
    // The cue being edited keeps its caret in view by itself.
    if (edited === row) return "shown";
    const top = followScroll(
      { top: topInList(row, list), height: row.offsetHeight },
      edited && { top: topInList(edited, list), height: edited.offsetHeight },
      list.scrollTop,
      list.clientHeight,
    );
    if (top === null) return "shown";
    list.scrollTop = top;
    return "scrolled";
  });
  useEffect(() => {
    if (activeIndex < 0) {
      followed.current = -1;
      return;
    }
    if (followed.current === activeIndex) return;
    const outcome = follow(activeIndex);
    // A matching row not yet in the list is looked for again as more rows enter.
    if (outcome === "absent" && !entered.all) return;
    followed.current = activeIndex;
    if (outcome !== "scrolled") return;
    // Runs coming into view are laid out only then, and their real heights may
    // move the row again: it is checked once more in the next frame.
    const index = activeIndex;
    requestAnimationFrame(() => {
      if (followed.current === index) follow(index);
    });
  }, [activeIndex, entered.count, entered.all]);

  // While a job holds the cues their boxes take no keys: typing or pressing
  // into them says why, rather than nothing happening. Typing counts while
  // the user's last press or focus was in the list (a box being edited when
  // the job began loses the focus to the page).
  const lockedByJob = busy && loaded;
  const [lockTold, setLockTold] = useState(false);
  if (lockTold && !lockedByJob) setLockTold(false);
  const aimedAtList = useRef(false);
  useEffect(() => {
    const doc = document;
    const aim = (event: Event) => {
      aimedAtList.current = listRef.current?.contains(event.target as Node) === true;
    };
    doc.addEventListener("pointerdown", aim, true);
    doc.addEventListener("focusin", aim, true);
    return () => {
      doc.removeEventListener("pointerdown", aim, true);
      doc.removeEventListener("focusin", aim, true);
    };
  }, []);
  useEffect(() => {
    if (!lockedByJob) return;
    const doc = document;
    const press = (event: Event) => {
      const box = (event.target as Element).closest?.('[data-slot="cue-text"], textarea');
      if (box && listRef.current?.contains(box)) setLockTold(true);
    };
    const key = (event: KeyboardEvent) => {
      if (!isTypingKey(event)) return;
      const target = event.target as Node;
      const onPage = target === doc.body || target === doc.documentElement;
      if (listRef.current?.contains(target) || (onPage && aimedAtList.current)) setLockTold(true);
    };
    doc.addEventListener("pointerdown", press, true);
    doc.addEventListener("keydown", key, true);
    return () => {
      doc.removeEventListener("pointerdown", press, true);
      doc.removeEventListener("keydown", key, true);
    };
  }, [lockedByJob]);

  const count = cues && cues.length > 0 ? cueCountText(matches.length, cues.length, query) : null;
  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      setQuery("");
    }
  };

  return (
    <section aria-label="字幕" className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-sidebar-border px-3">
        <h2 className="text-sm font-medium">字幕</h2>
        {count ? (
          <span data-slot="cue-count" className="text-xs text-muted-foreground tabular-nums">
            {count}
          </span>
        ) : null}
        {saved ? (
          <span className="ml-auto text-xs text-emerald-600 dark:text-emerald-400">已保存</span>
        ) : null}
      </div>
      {keptOriginal !== null ? (
        // Where the original of the loaded file lies, for as long as it is loaded.
        <p
          data-slot="kept-original"
          className="app-selectable shrink-0 border-b border-sidebar-border px-3 py-1.5 text-xs text-muted-foreground"
        >
          原文件已另存为：
          <PathText path={keptOriginal} className="text-foreground" />
        </p>
      ) : null}
      {lockTold ? (
        <p
          role="status"
          data-slot="cues-locked"
          className="shrink-0 border-b border-sidebar-border bg-amber-500/10 px-3 py-1.5 text-xs text-amber-800 dark:text-amber-300"
        >
          {LOCKED_TEXT}
        </p>
      ) : null}
      {!cues || cues.length === 0 ? (
        <p className="px-3 py-4 text-sm text-muted-foreground">{EMPTY_TEXT}</p>
      ) : (
        <>
          <div className="shrink-0 border-b border-sidebar-border p-2">
            <div className="relative">
              <Search className="pointer-events-none absolute top-1/2 left-2 size-4 -translate-y-1/2 text-muted-foreground" />
              <input
                type="search"
                value={query}
                placeholder="搜索字幕"
                aria-label="搜索字幕"
                spellCheck={false}
                onChange={(event) => setQuery(event.target.value)}
                onKeyDown={onSearchKey}
                className="h-8 w-full min-w-0 rounded-md border border-input bg-background pr-8 pl-8 text-sm outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30 [&::-webkit-search-cancel-button]:hidden"
              />
              {query !== "" ? (
                <button
                  type="button"
                  aria-label="清除搜索"
                  title="清除搜索"
                  onClick={() => setQuery("")}
                  className="absolute top-1/2 right-1.5 flex size-5 -translate-y-1/2 items-center justify-center rounded-sm text-muted-foreground hover:bg-muted hover:text-foreground"
                >
                  <X className="size-3.5" />
                </button>
              ) : null}
            </div>
          </div>
          {matches.length === 0 ? (
            <p className="px-3 py-4 text-sm text-muted-foreground">{NO_MATCH_TEXT}</p>
          ) : (
            // A modal dialog turns the pointer off for the whole page while it
            // is open (its overlay covers the list meanwhile). Inherited, that
            // change would restyle every row as it opens and again as it
            // closes: seconds in a list of ten thousand. The list keeps its
            // own value, so the change stops here.
            <div
              ref={listRef}
              data-slot="cue-list"
              className="pointer-events-auto relative min-h-0 flex-1 overflow-y-auto overscroll-contain"
              onScroll={onListScroll}
              onFocus={() => (shownRead.current = null)}
            >
              {sections.map(({ first, pieces }) => (
                <CueSection key={first} runs={runs} pieces={pieces} drawnList={entered.drawnList} />
              ))}
              {/* A split or delete that adds or drops the list's last section
                  puts it before this box: appended as the list's last box, a
                  section cost the engine's next layout tens of ms in a list
                  of ten thousand rows, and one or two put before another. */}
              <div aria-hidden="true" data-slot="cue-list-end" />
            </div>
          )}
        </>
      )}
    </section>
  );
}
