/** Text to speech: the text cut into segments the voice model reads one after the other. */

/** A segment holds at most this many code points. */
export const SPEECH_SEGMENT_LIMIT = 80;

const codePoints = (text: string) => Array.from(text);

// Cut after each mark: the mark stays with the piece before it.
const SENTENCE_ENDS = /(?<=[。！？!?；;\n])/u;
const CLAUSE_ENDS = /(?<=[，,、：:])/u;

/** Packs clauses greedily into segments of at most the limit, cutting a clause that alone is longer. */
function packClauses(clauses: readonly string[]): string[] {
  const out: string[] = [];
  const emit = (text: string) => {
    const trimmed = text.trim();
    if (trimmed !== "") out.push(trimmed);
  };
  let buffer: string[] = [];
  for (const clause of clauses) {
    const chars = codePoints(clause);
    if (buffer.length + chars.length > SPEECH_SEGMENT_LIMIT && buffer.join("").trim() !== "") {
      emit(buffer.join(""));
      buffer = [];
    }
    buffer.push(...chars);
    while (buffer.length > SPEECH_SEGMENT_LIMIT) {
      emit(buffer.slice(0, SPEECH_SEGMENT_LIMIT).join(""));
      buffer = buffer.slice(SPEECH_SEGMENT_LIMIT);
    }
  }
  emit(buffer.join(""));
  return out;
}

/** The segments of a speech text: sentences and lines, long ones packed by clauses; lengths in code points. */
export function splitSpeechText(text: string): string[] {
  const whole = text.replace(/\r\n/g, "\n").trim();
  if (whole === "") return [];
  const segments: string[] = [];
  for (const raw of whole.split(SENTENCE_ENDS)) {
    const piece = raw.trim();
    if (piece === "") continue;
    if (codePoints(piece).length <= SPEECH_SEGMENT_LIMIT) segments.push(piece);
    else segments.push(...packClauses(piece.split(CLAUSE_ENDS)));
  }
  return segments;
}
