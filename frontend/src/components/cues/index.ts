/**
 * The cue list: every cue of the loaded subtitle, searchable and editable in
 * place, following the preview's play position. It may hold ten thousand
 * cues and must still paint at once and answer a keystroke within a frame;
 * most of the words below are about how. They mean the same in every file of
 * this folder:
 *
 * - cue: one timed entry of the subtitle (`SubtitleCue`). Its index is its
 *   place in the whole subtitle from 0, whatever the search; the list shows
 *   index + 1 as its number. A split, merge, delete or undo above a cue
 *   changes its index: it renumbers the cue.
 * - matches: the indexes of the cues the search keeps, in order; every cue
 *   while the search is empty. A cue's place is its position among them.
 * - row: the box of one match (`CueRow`): its number and times, its text,
 *   and, while its text is being edited, its action bar (split, merge,
 *   delete). A row shows its text in a plain box that looks like a text box;
 *   a real text area takes its place while the row has the focus.
 * - active cue: the cue of the play position, highlighted; the list follows
 *   it, scrolling it into view with the least movement.
 * - shown cue: the cue an undo, a redo or a row's own button acted on
 *   (`ShownCue` of the subtitle editor); the list brings it into view and
 *   gives its text box the keys, with the caret where the change was.
 * - run: `RUN_ROWS` consecutive matches in one box (`CueRun`), known by its
 *   place among the runs (run 0 holds the first `RUN_ROWS` matches). It is
 *   the unit the list works in: layout and paint skip a run out of view
 *   whole, a run renders again only when one of its own rows changes, and
 *   the page takes runs in and brings them up to date a whole run at a time.
 *   Not to be confused with a run of typing (`endTypingRun`): the keystrokes
 *   into one cue that the history takes back as one step.
 * - section: `SECTION_RUNS` consecutive runs in a plain box (`CueSection`)
 *   that only groups them, so that a row that grows or shrinks lays out the
 *   runs of its own section and the list's sections, not every run.
 * - piece: a stretch of a section (`ListPiece`): one entered run, or
 *   consecutive runs still to enter, standing as one empty box as tall as
 *   their rows are thought to be (`ROW_ESTIMATE_PX` a row), which keeps
 *   their room and tells which runs it stands for.
 * - entered: a run whose rows are in the page. A new generation enters its
 *   first run at once and the others over the next frames, as many a frame
 *   as fit in a small budget of rendering time (`useEnteredRuns`).
 * - generation: what the list is a list of: the file, whether it is loaded,
 *   and the search. A new generation enters its runs from the first again;
 *   an edit keeps the generation.
 * - drawing: what every row is drawn from at one moment (`CueListDrawing`:
 *   the cues, the runs, the active cue, whether the rows take edits, the
 *   operations). `useEnteredRuns` calls it the list a run draws.
 * - held: an entered run that still draws an earlier drawing. A change that
 *   alters more than `AT_ONCE_RUNS` entered runs (a split, delete or undo
 *   near the top renumbers every row after it) redraws at once only the kept
 *   and shown runs, and holds the others; they catch up over the next
 *   frames, in the entering budget, and a scroll or jump into one brings it
 *   up to date before it is drawn.
 * - kept runs: the runs that draw every change in its own render, those of
 *   the active cue and the shown cue, since the list looks their rows up.
 * - shown runs: the runs in view or within one view's height of it, and the
 *   run of the focused row (`runsShown`); they enter and catch up first.
 */
export { CueListPanel } from "./CueListPanel";
