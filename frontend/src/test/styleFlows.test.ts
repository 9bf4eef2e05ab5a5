/** The style flows: picking and clearing the logo. */
import { describe, expect, it } from "vitest";

import { flush, mock, setUpFlowStudio, studio, view } from "./flowStudio";

setUpFlowStudio();

describe("actions", () => {
  it("renders a picked logo, and drops one that cannot be rendered for the built-in one", async () => {
    studio.setLogoEnabled(false);
    mock.dialogAnswers.push("/l/brand.svg");
    const picked = studio.pickLogo();
    await flush();
    expect(view()).toMatchObject({ svgPath: "/l/brand.svg", logoEnabled: true });
    mock.resolve("preview_logo", { pngBase64: "AAA", width: 1, height: 1 });
    await picked;
    expect(view().logoPreview).toBe("data:image/png;base64,AAA");

    mock.dialogAnswers.push("/l/broken.svg");
    const broken = studio.pickLogo();
    await flush();
    mock.reject("preview_logo", "无法解析 SVG：bad");
    await broken;
    expect(view()).toMatchObject({
      svgPath: null,
      logoPreview: null,
      error: "无法解析 SVG：bad",
      errorSource: "pickLogo",
    });
    // The built-in logo is in effect again, and its picture comes back.
    expect(mock.pendingCall("preview_logo").args).toEqual({ path: "" });
    mock.resolve("preview_logo", { pngBase64: "BUILTIN", width: 1, height: 1 });
    await flush();
    expect(view().logoPreview).toBe("data:image/png;base64,BUILTIN");
    expect(mock.dialogCalls[0]).toMatchObject({
      title: "选择 SVG Logo",
      filters: [{ name: "SVG", extensions: ["svg"] }],
    });
  });

  it.each<[string, () => Promise<void>, { svgPath: string | null; logoPreview: string }]>([
    [
      "a newer pick",
      async () => {
        mock.dialogAnswers.push("/l/brand.svg");
        const newer = studio.pickLogo();
        await flush();
        mock.resolve("preview_logo", { pngBase64: "BRAND", width: 1, height: 1 }, 1);
        await newer;
      },
      { svgPath: "/l/brand.svg", logoPreview: "data:image/png;base64,BRAND" },
    ],
    [
      "going back to the built-in logo",
      async () => {
        const cleared = studio.clearLogo();
        mock.resolve("preview_logo", { pngBase64: "BUILTIN", width: 1, height: 1 }, 1);
        await cleared;
      },
      { svgPath: null, logoPreview: "data:image/png;base64,BUILTIN" },
    ],
  ])("%s: the failure of the logo it replaced is not reported", async (_, replace, expected) => {
    mock.dialogAnswers.push("/l/broken.svg");
    const broken = studio.pickLogo();
    await flush();
    await replace();
    mock.reject("preview_logo", "无法解析 SVG：bad");
    await broken;
    await flush();
    expect(view()).toMatchObject({ ...expected, error: null, errorSource: null });
    expect(mock.pending()).toEqual([]);
  });
});
