import { describe, expect, it } from "vitest";

import { splitSpeechText } from "@/lib/speech";

describe("splitSpeechText", () => {
  const long = (n: number, ch = "字") => ch.repeat(n);
  it.each<[string, string, string[]]>([
    ["blanks and line breaks only", " \r\n \n ", []],
    ["two sentences", "你好。再见！", ["你好。", "再见！"]],
    ["lines and semicolons", "第一行\r\n第二行；第三；\n\n", ["第一行", "第二行；", "第三；"]],
    [
      "a long piece packed by clauses",
      `${long(50)}，${long(50)}，${long(10)}`,
      [`${long(50)}，`, `${long(50)}，${long(10)}`],
    ],
  ])("cuts %s", (_, text, segments) => {
    expect(splitSpeechText(text)).toEqual(segments);
  });

  it("cuts 200 characters without punctuation into 80, 80 and 40", () => {
    expect(splitSpeechText(long(200)).map((s) => s.length)).toEqual([80, 80, 40]);
  });

  it("counts a character outside the basic plane once", () => {
    const segments = splitSpeechText(long(81, "😀"));
    expect(segments.map((s) => Array.from(s).length)).toEqual([80, 1]);
  });

  // The rule written out plainly, with arrays of code points and copies of the
  // rest: slow on long texts, but plainly what the segments should be.
  function referenceSplit(text: string): string[] {
    const whole = text.replace(/\r\n/g, "\n").trim();
    if (whole === "") return [];
    const segments: string[] = [];
    const emit = (chars: string[]) => {
      const trimmed = chars.join("").trim();
      if (trimmed !== "") segments.push(trimmed);
    };
    for (const raw of whole.split(/(?<=[。！？!?；;\n])/u)) {
      const piece = raw.trim();
      if (piece === "") continue;
      if (Array.from(piece).length <= 80) {
        segments.push(piece);
        continue;
      }
      let buffer: string[] = [];
      for (const clause of piece.split(/(?<=[，,、：:])/u)) {
        const chars = Array.from(clause);
        if (buffer.length + chars.length > 80 && buffer.join("").trim() !== "") {
          emit(buffer);
          buffer = [];
        }
        buffer = buffer.concat(chars);
        while (buffer.length > 80) {
          emit(buffer.slice(0, 80));
          buffer = buffer.slice(80);
        }
      }
      emit(buffer);
    }
    return segments;
  }

  // Texts from a small alphabet that holds every mark, blanks of several kinds,
  // line ends, CJK, Latin and characters outside the basic plane; long runs
  // without marks and runs of blanks longer than a segment come up often.
  function randomText(seed: number, length: number): string {
    let state = seed;
    const next = () => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return state / 2 ** 32;
    };
    const alphabet = [
      ..."。！？!?；;，,、：:",
      "\n",
      "\r\n",
      "\r",
      " ",
      "\t",
      "\u3000",
      "\u00a0",
      "\ufeff",
      ..."字语音abcXYZ.",
      "😀",
      "𠀀",
      "\ud800",
    ];
    const runs = [
      "字".repeat(85),
      "a".repeat(160),
      " ".repeat(90),
      "😀".repeat(81),
      "字，".repeat(50),
    ];
    let text = "";
    while (text.length < length) {
      const r = next();
      if (r < 0.04) text += runs[Math.floor(next() * runs.length)];
      else if (r < 0.5) text += "字";
      else text += alphabet[Math.floor(next() * alphabet.length)];
    }
    return text;
  }

  it.each<[string, string]>([
    ["a long run of CJK without marks", "字".repeat(1_000)],
    ["a long run of Latin words without marks", "lorem ipsum ".repeat(300)],
    [
      "characters outside the basic plane around the cut",
      `${"字".repeat(79)}😀😀${"字".repeat(200)}`,
    ],
    ["a lone surrogate in a long run", `${"字".repeat(79)}\ud83d${"字".repeat(100)}`],
    ["clauses of exactly the limit", `${"字".repeat(79)}，${"字".repeat(79)}，${"字".repeat(5)}`],
    ["a clause of blanks longer than a segment", `字，${" ".repeat(100)}，${"字".repeat(100)}`],
    ["Latin punctuation", "First, second: third; fourth! Fifth? " + "word, ".repeat(60)],
    ["blank lines and CR LF", "第一行\r\n\r\n\n  \r\n第二行\r" + "字".repeat(90)],
    ["marks only", "。。！？，，、：：；;\n\n"],
    ["white space of every kind at the ends", "\ufeff\u3000\u00a0 字 \u2028\u3000"],
  ])("gives the same segments as the plain rule for %s", (_, text) => {
    expect(splitSpeechText(text)).toEqual(referenceSplit(text));
  });

  it("gives the same segments as the plain rule for varied texts", () => {
    for (let seed = 1; seed <= 300; seed++) {
      const text = randomText(seed, 50 + (seed % 7) * 300);
      expect(splitSpeechText(text), `seed ${seed}`).toEqual(referenceSplit(text));
    }
  });
});
