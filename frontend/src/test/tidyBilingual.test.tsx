/** The tidy's 双语 check box on the studio and the captions page: shown, stored, sent. */
import { act, fireEvent, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { BILINGUAL_TIDY_LABEL } from "@/components/page/BilingualTidyCheckbox";
import { SETTINGS_KEY } from "@/lib/settings";
import type { SubtitleCue } from "@/lib/types";
import { CaptionsPage } from "@/pages/captions";
import { StudioPage } from "@/pages/studio";
import { PlaybackProvider } from "@/state/playback";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle } from "./studio";

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
  host.autoAnswers.set("resume_job", () => null);
});
afterEach(() => host.uninstall());

const stored = () => JSON.parse(window.localStorage.getItem(SETTINGS_KEY) ?? "{}");
const checkbox = () => screen.getByRole("checkbox", { name: BILINGUAL_TIDY_LABEL });

const cues: SubtitleCue[] = [
  { time: "00:00:01,000 --> 00:00:02,000", text: "Hello there.", start: 1, end: 2 },
];

const PAGES: [string, "studio" | "captions", () => ReactNode][] = [
  [
    "the studio",
    "studio",
    () => (
      <PlaybackProvider>
        <StudioPage />
      </PlaybackProvider>
    ),
  ],
  ["the captions page", "captions", () => <CaptionsPage />],
];

const SENT_CUES = [{ text: "Hello there.", start: 1, end: 2 }];

/** Presses 翻译整理字幕 and answers what the tidy is asked. */
async function tidyRequest() {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "翻译整理字幕" }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return host.pendingCall("tidy_subtitles").args;
}

/** Ends the pending tidy as the user's 取消 would, and lets the flow wind down. */
async function cancelTidy() {
  await act(async () => {
    host.reject("tidy_subtitles", "已取消");
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe.each(PAGES)("the 双语 check box on %s", (_, page, element) => {
  async function open() {
    const h = renderStudio(window.localStorage, element());
    act(() => h.studio.setPage(page));
    await settle();
    await act(async () => {
      const loading = h.studio.loadSubtitle("/v/movie.srt");
      host.resolve("preview_subtitle", { cueCount: cues.length, cues });
      await loading;
    });
    return h;
  }

  it(
    "is kept across starts and asks the tidy for the bilingual file",
    { timeout: 30_000 },
    async () => {
      const h = await open();
      expect(checkbox()).not.toBeChecked();
      fireEvent.click(screen.getByText(BILINGUAL_TIDY_LABEL));
      expect(checkbox()).toBeChecked();
      expect(stored().tidyBilingual).toBe(true);

      expect(await tidyRequest()).toEqual({
        request: {
          outputPath: "/v/movie.zh.srt",
          cues: SENT_CUES,
          bilingual: true,
          bilingualPath: "/v/movie.bilingual.srt",
        },
      });
      // The choice cannot change while the tidy runs.
      expect(checkbox()).toBeDisabled();
      await cancelTidy();
      h.unmount();

      // The next start shows the stored choice; unticked, the tidy asks for no bilingual file.
      await open();
      expect(checkbox()).toBeChecked();
      fireEvent.click(checkbox());
      expect(stored().tidyBilingual).toBe(false);
      expect(await tidyRequest()).toEqual({
        request: { outputPath: "/v/movie.zh.srt", cues: SENT_CUES },
      });
      await cancelTidy();
    },
  );
});
