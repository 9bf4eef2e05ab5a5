/** The setup flows: installing the components, picking the tools and testing the proxy. */
import { describe, expect, it } from "vitest";

import { drive, mock, rejects, resumes, setUpFlowStudio, studio, tools, view } from "./flowStudio";

setUpFlowStudio();

describe("components", () => {
  it.each([
    [true, "组件已就绪"],
    [false, "组件仍未就绪，请查看日志"],
  ])("installs the tools (ready %s)", async (ready, notice) => {
    studio.updateSettings({ outputDir: "" });
    await drive(studio.install, [["install_tools", undefined, tools(ready)]]);
    expect(view()).toMatchObject({
      tools: tools(ready),
      outputDir: "/home/u/Videos/Korvinta",
      notice,
    });
  });

  it("installs the voice environment with the proxy and leaves the progress idle", async () => {
    studio.updateSettings({ proxy: "http://p:1" });
    const status = { installed: true, device: "cuda", home: "/d/omnivoice" };
    await drive(studio.installVoice, [["install_omnivoice", { proxy: "http://p:1" }, status]]);
    expect(view()).toMatchObject({
      omnivoice: status,
      notice: null,
      progress: { phase: "idle", message: "" },
    });
  });

  it("sets up what is missing and reports both failures in one banner", async () => {
    await drive(studio.installSetup, [
      ["install_tools", undefined, rejects("下载 yt-dlp 失败：HTTP 404")],
      ["install_omnivoice", undefined, { installed: false, device: "", home: "/d/omnivoice" }],
    ]);
    expect(view()).toMatchObject({
      error: "下载 yt-dlp 失败：HTTP 404\n语音模型仍未就绪",
      log: ["下载 yt-dlp 失败：HTTP 404\n语音模型仍未就绪"],
      progress: { phase: "idle", percent: null, message: "" },
    });
    expect(resumes()).toBe(1);
  });

  it("sets up only the voice environment when the tools are ready, and reports success", async () => {
    studio.patch({ tools: tools(true) });
    await drive(studio.installSetup, [
      ["install_omnivoice", undefined, { installed: true, device: "cpu", home: "/d" }],
    ]);
    expect(view().notice).toBe("配置已完成，可以下载视频并生成配音");
  });

  it("stops the setup at once when the tools' installation is cancelled", async () => {
    await drive(studio.installSetup, [["install_tools", undefined, rejects("已取消")]]);
    expect(mock.callsOf("install_omnivoice")).toHaveLength(0);
    expect(view()).toMatchObject({ notice: "已取消", error: null });
  });

  it.each([
    [true, "语音模型已更新"],
    [false, "语音模型已是最新"],
  ])("checks the voice model (updated %s)", async (updated, notice) => {
    await drive(studio.checkVoiceModel, [["check_omnivoice_model", { proxy: "" }, { updated }]]);
    expect(view().notice).toBe(notice);
  });
});

describe("actions", () => {
  it.each([
    ["pickYtdlp", "ytdlp", "选择 yt-dlp"],
    ["pickFfmpeg", "ffmpeg", "选择 ffmpeg"],
  ] as const)("%s stores the picked program's path", async (action, kind, title) => {
    mock.dialogAnswers.push("/opt/tool");
    await drive(studio[action], [["set_tool_path", { kind, path: "/opt/tool" }, tools(true)]]);
    expect(mock.dialogCalls[0]).toMatchObject({ title });
    expect(view().tools).toEqual(tools(true));
    expect(resumes()).toBe(0);
  });

  it("refreshes the tools, keeping a failure out of the banner", async () => {
    studio.patch({ toolsError: "old" });
    await drive(studio.refreshTools, [["tool_status", undefined, rejects("无法检查组件：x")]]);
    expect(view()).toMatchObject({ toolsError: "无法检查组件：x", error: null });
  });
});

describe("the proxy test", () => {
  it("asks for a proxy text first", async () => {
    await studio.testProxy();
    expect(view().proxyTest).toEqual({ ok: false, message: "请先填写代理地址" });
    expect(mock.commandNames()).toEqual([]);
  });

  it("tests the trimmed text even while the proxy is switched off", async () => {
    studio.updateSettings({ proxy: " http://127.0.0.1:7890 ", proxyEnabled: false });
    const done = studio.testProxy();
    expect(view()).toMatchObject({ proxyTesting: true, proxyTest: null });
    expect(mock.callsOf("test_proxy")[0].args).toEqual({ proxy: "http://127.0.0.1:7890" });
    mock.resolve("test_proxy", { ok: true, message: "可以连上 YouTube（127.0.0.1:7890）" });
    await done;
    expect(view()).toMatchObject({
      proxyTesting: false,
      proxyTest: { ok: true, message: "可以连上 YouTube（127.0.0.1:7890）" },
    });
  });

  it("turns a rejection into a failed result", async () => {
    studio.setProxy("http://p:1");
    await drive(studio.testProxy, [["test_proxy", undefined, rejects("代理要求用户名和密码")]]);
    expect(view().proxyTest).toEqual({ ok: false, message: "代理要求用户名和密码" });
  });

  it("does not show the answer for a proxy the user has changed since", async () => {
    studio.setProxy("http://old:1");
    const done = studio.testProxy();
    studio.setProxy("http://new:1");
    mock.resolve("test_proxy", { ok: true, message: "可以连上 YouTube（old:1）" });
    await done;
    expect(view()).toMatchObject({ proxyTesting: false, proxyTest: null });
  });
});
