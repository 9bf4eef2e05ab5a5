import { describe, expect, it } from "vitest";

import { routedPage } from "@/app/routes";

describe("the page router", () => {
  it.each([
    ["studio", "studio"],
    ["captions", "captions"],
    ["speech", "speech"],
    ["settings", "settings"],
    ["", "studio"],
    ["Settings", "studio"],
    ["elsewhere", "studio"],
  ])("%j shows %s", (page, shown) => {
    expect(routedPage(page)).toBe(shown);
  });
});
