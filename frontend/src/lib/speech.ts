/** Text to speech: the text cut into segments the voice model reads one after the other. */

/** A segment holds at most this many code points. */
export const SPEECH_SEGMENT_LIMIT = 80;

// The marks a piece is cut after (the mark stays with the piece before it).
// All lie in the basic plane, so comparing UTF-16 code units finds them.
const SENTENCE_ENDS = new Set([..."。！？!?；;\n"].map((c) => c.charCodeAt(0)));
const CLAUSE_ENDS = new Set([..."，,、：:"].map((c) => c.charCodeAt(0)));

/** The index after the code point that starts at `i` (a surrogate pair is one code point). */
export function nextCodePoint(text: string, i: number): number {
  const unit = text.charCodeAt(i);
  if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
    const low = text.charCodeAt(i + 1);
    if (low >= 0xdc00 && low <= 0xdfff) return i + 2;
  }
  return i + 1;
}

/** True when the text holds at most `limit` code points; looks at no more than that many. */
function fitsIn(text: string, limit: number): boolean {
  let count = 0;
  for (let i = 0; i < text.length; i = nextCodePoint(text, i)) if (++count > limit) return false;
  return true;
}

/**
 * Packs the clauses of `piece` greedily into segments of at most the limit,
 * cutting a clause that alone is longer. The buffer is always one run of the
 * piece, so it is kept as indices: every code point is visited a fixed number
 * of times, however long the piece.
 */
function packClauses(piece: string, out: string[]): void {
  const emit = (from: number, to: number) => {
    const trimmed = piece.slice(from, to).trim();
    if (trimmed !== "") out.push(trimmed);
  };
  let start = 0; // the buffer is piece[start, clauseStart)
  let length = 0; // its length in code points
  let clauseStart = 0;
  while (clauseStart < piece.length) {
    // The clause runs to just after the next clause mark, or to the end.
    let clauseLength = 0;
    let end = clauseStart;
    while (end < piece.length) {
      const unit = piece.charCodeAt(end);
      end = nextCodePoint(piece, end);
      clauseLength++;
      if (CLAUSE_ENDS.has(unit)) break;
    }
    // The buffer goes out before a clause that would overfill it. (The rule
    // keeps a blank buffer instead, but one is never blank unless empty: the
    // piece starts trimmed, every clause but the last ends with its mark, and
    // a cut leaves that mark in the rest.)
    if (length + clauseLength > SPEECH_SEGMENT_LIMIT) {
      emit(start, clauseStart);
      start = clauseStart;
      length = 0;
    }
    length += clauseLength;
    while (length > SPEECH_SEGMENT_LIMIT) {
      let cut = start;
      for (let k = 0; k < SPEECH_SEGMENT_LIMIT; k++) cut = nextCodePoint(piece, cut);
      emit(start, cut);
      start = cut;
      length -= SPEECH_SEGMENT_LIMIT;
    }
    clauseStart = end;
  }
  emit(start, piece.length);
}

/**
 * The segments of a speech text: sentences and lines, long ones packed by
 * clauses; lengths in code points. Linear in the text's length: the page runs
 * it on every change of a text that may be pasted whole books long.
 */
export function splitSpeechText(text: string): string[] {
  const whole = text.replace(/\r\n/g, "\n").trim();
  const segments: string[] = [];
  let from = 0;
  for (let i = 0; i < whole.length; i++) {
    if (!SENTENCE_ENDS.has(whole.charCodeAt(i)) && i + 1 < whole.length) continue;
    const piece = whole.slice(from, i + 1).trim();
    from = i + 1;
    if (piece === "") continue;
    if (fitsIn(piece, SPEECH_SEGMENT_LIMIT)) segments.push(piece);
    else packClauses(piece, segments);
  }
  return segments;
}
