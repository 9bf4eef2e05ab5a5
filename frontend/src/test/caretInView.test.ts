import { describe, expect, it } from "vitest";

import {
  caretLineSpan,
  caretScrollBy,
  editScrollBy,
  type Span,
} from "@/components/cues/caretInView";

const span = (top: number, bottom: number): Span => ({ top, bottom });

describe("keeping the caret in the list's view", () => {
  const view = span(100, 400);
  it.each([
    ["already in view", span(200, 250), span(225, 250), view, 0],
    ["below the lower edge", span(380, 430), span(405, 430), view, 30],
    ["below by a fraction of a pixel", span(380, 400.4), span(375, 400.4), view, 1],
    ["taller than the panel, caret on the last line", span(50, 600), span(575, 600), view, 200],
    ["taller than the panel, caret on a line in view", span(50, 600), span(150, 175), view, 0],
    ["taller than the panel, caret below", span(-300, 600), span(420, 445), view, 45],
    ["partly below, caret on a line still in view", span(350, 450), span(355, 378), view, 0],
    ["above the upper edge", span(60, 130), span(60, 85), view, -40],
    ["above by a fraction of a pixel", span(99.5, 150), span(99.5, 120), view, -1],
    [
      "a line taller than the view shows its top",
      span(200, 260),
      span(200, 260),
      span(100, 130),
      100,
    ],
    ["a collapsed panel", span(200, 250), span(225, 250), span(100, 100), 0],
  ])("%s", (_, box, line, within, expected) => {
    expect(caretScrollBy(box, line, within)).toBe(expected);
  });

  it.each([
    [
      "already in view, though its edge is within the margin",
      span(350, 398),
      span(373, 398),
      view,
      0,
    ],
    ["below: the margin shows under it", span(380, 430), span(405, 430), view, 38],
    ["above: the margin shows over it", span(60, 130), span(60, 85), view, -48],
    ["no room for the margin in a low panel", span(380, 430), span(405, 430), span(380, 410), 20],
  ])("with a margin of 8 px: %s", (_, box, line, within, expected) => {
    expect(caretScrollBy(box, line, within, 8)).toBe(expected);
  });

  const metrics = { lineHeight: 22, bottomInset: 5 };
  it.each([
    ["the last line reaches the box's bottom edge", span(100, 176), null, span(149, 176)],
    ["the first line", span(100, 176), 5, span(105, 127)],
    ["a middle line", span(100, 176), 27, span(127, 149)],
    ["a measured line that is the last", span(100, 176), 49, span(149, 176)],
  ])("%s", (_, box, lineTop, expected) => {
    expect(caretLineSpan(box, lineTop, metrics)).toEqual(expected);
  });

  // The row's action bar sits 6 px under the box and is 24 px high.
  const barUnder = (box: Span) => span(box.bottom + 6, box.bottom + 30);
  it.each<[string, Span, Span, Span | null, number]>([
    ["box and bar in view", span(200, 250), span(225, 250), barUnder(span(200, 250)), 0],
    [
      "the bar below, the box in view",
      span(340, 390),
      span(365, 390),
      barUnder(span(340, 390)),
      28,
    ],
    ["the bar below, the box partly", span(380, 430), span(405, 430), barUnder(span(380, 430)), 68],
    ["the bar shown, the box above", span(60, 130), span(60, 85), barUnder(span(60, 130)), -48],
    [
      "a tall box, caret on its last line",
      span(-200, 390),
      span(365, 390),
      barUnder(span(-200, 390)),
      28,
    ],
    [
      "a tall box, caret on a line in view too high for the bar to show with it",
      span(-200, 390),
      span(110, 135),
      barUnder(span(-200, 390)),
      0,
    ],
    [
      "a tall box, caret on a line above, too high for the bar",
      span(-200, 390),
      span(0, 25),
      barUnder(span(-200, 390)),
      -108,
    ],
    ["no bar: the caret's line alone", span(340, 390), span(365, 390), null, 0],
    ["a collapsed panel", span(340, 390), span(365, 390), barUnder(span(340, 390)), 0],
  ])("with the action bar: %s", (name, box, line, bar, expected) => {
    const within = name === "a collapsed panel" ? span(100, 100) : view;
    expect(editScrollBy(box, line, bar, within, 8)).toBe(expected);
  });
});
