import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { splitSpeechText } from "@/lib/speech";
import { SpeechPage } from "@/pages/speech";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle } from "./studio";

// The split is the page's one cost that grows with the text: count its runs.
vi.mock("@/lib/speech", async (original) => {
  const actual = await original<typeof import("@/lib/speech")>();
  return { ...actual, splitSpeechText: vi.fn(actual.splitSpeechText) };
});
const splits = vi.mocked(splitSpeechText);

let host: MockHost;
beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => host.uninstall());

describe("the speech page's text", () => {
  it("is split once per change, not on renders for other reasons", async () => {
    const h = renderStudio(window.localStorage, <SpeechPage />);
    await settle();
    const box = screen.getByRole("textbox", { name: "朗读文字" });
    const count = () => document.querySelector('[data-slot="speech-count"]')?.textContent;

    splits.mockClear();
    fireEvent.change(box, { target: { value: "第一句。第二句！" } });
    await settle();
    expect(count()).toBe("8 字 · 2 段");
    expect(splits).toHaveBeenCalledTimes(1);

    // The folder, the voice and the language change what the page shows, not the text.
    act(() => h.studio.updateSettings({ outputDir: "/out" }));
    act(() => h.studio.setSpeechLanguage("zh"));
    await settle();
    expect(splits).toHaveBeenCalledTimes(1);

    fireEvent.change(box, { target: { value: "第一句。第二句！第三句" } });
    await settle();
    expect(count()).toBe("11 字 · 3 段");
    expect(splits).toHaveBeenCalledTimes(2);
  });
});
