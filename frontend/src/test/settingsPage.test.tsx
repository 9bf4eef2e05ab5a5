import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AiServiceStatus, OmnivoiceStatus } from "@/lib/types";
import { SettingsPage } from "@/pages/settings";
import type { SettingsSection } from "@/state";
import { AccountStoreProvider, createAccountStore } from "@/state/account";
import { createServiceTestStore, ServiceTestStoreProvider } from "@/state/aiServiceTest";

import { accountStatus } from "./accountFixtures";
import { toolStatus, voiceStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

const voiceEnv = (installed: boolean, device = "cpu", separator = false): OmnivoiceStatus =>
  voiceStatus({
    installed,
    device: installed ? device : "",
    home: "/home/u/.local/share/korvinta/omnivoice",
    separator,
  });

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => host.uninstall());

async function open(section: SettingsSection): Promise<StudioHarness> {
  const store = createAccountStore();
  const harness = renderStudio(
    window.localStorage,
    <AccountStoreProvider value={store}>
      <ServiceTestStoreProvider value={createServiceTestStore()}>
        <SettingsPage />
      </ServiceTestStoreProvider>
    </AccountStoreProvider>,
  );
  act(() => harness.studio.openSettings(section));
  await settle();
  return harness;
}

/** Answers the start-up questions about the components and the voice environment. */
async function startUp(tools: ReturnType<typeof toolStatus> | null, voice: OmnivoiceStatus | null) {
  if (tools) host.resolve("tool_status", tools);
  else host.reject("tool_status", "找不到组件");
  if (voice) host.resolve("omnivoice_status", voice);
  else host.reject("omnivoice_status", "x");
  await settle();
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const card = (name: string) => screen.getByRole("region", { name });

describe("the settings page frame", { timeout: 30_000 }, () => {
  it.each([
    ["general", "通用"],
    ["tools", "组件"],
    ["voice", "语音模型"],
    ["account", "账户"],
  ] as const)("titles the section %s %s", async (section, title) => {
    await open(section);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(title);
  });
});

describe("the components section", { timeout: 30_000 }, () => {
  it("reads 组件不完整 with nothing found before the status is known, and offers the install", async () => {
    await open("tools");
    const tools = card("组件");
    expect(within(tools).getByText("组件不完整")).toBeInTheDocument();
    expect(within(tools).getAllByText("未找到")).toHaveLength(2);
    expect(button("安装组件")).toBeEnabled();
  });

  it("shows versions and paths when ready, and the status failure in its own line", async () => {
    await open("tools");
    await startUp(toolStatus(true), null);
    const tools = card("组件");
    expect(within(tools).getByText("组件已就绪")).toHaveAttribute("data-ready", "true");
    expect(within(tools).getByText("2025.01.01")).toBeInTheDocument();
    expect(within(tools).getByTitle("/usr/bin/ffmpeg")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "安装组件" })).not.toBeInTheDocument();

    fireEvent.click(button("检查组件"));
    host.reject("tool_status", "无法读取组件状态");
    await settle();
    expect(within(tools).getByRole("alert")).toHaveTextContent("无法读取组件状态");
    fireEvent.click(within(tools).getByRole("button", { name: "关闭错误" }));
    expect(within(tools).queryByRole("alert")).not.toBeInTheDocument();
  });

  it("shows the failures of its own install and picks in its card, until closed or mended", async () => {
    const h = await open("tools");
    await startUp(toolStatus(false), null);
    const tools = card("组件");
    fireEvent.click(button("安装组件"));
    await settle();
    host.reject("install_tools", "下载 yt-dlp 失败：HTTP 404 Not Found");
    await settle();
    expect(within(tools).getByRole("alert")).toHaveTextContent(
      "下载 yt-dlp 失败：HTTP 404 Not Found",
    );
    fireEvent.click(within(tools).getByRole("button", { name: "关闭错误" }));
    expect(within(tools).queryByRole("alert")).not.toBeInTheDocument();
    expect(h.current.error).toBeNull();

    host.dialogAnswers.push("/home/u/notes.txt");
    fireEvent.click(button("指定 ffmpeg"));
    await settle();
    host.reject("set_tool_path", "请选择可执行文件");
    await settle();
    expect(within(tools).getByRole("alert")).toHaveTextContent("请选择可执行文件");
    // A cancelled pick changes nothing; a good one takes the error away.
    host.dialogAnswers.push(null);
    fireEvent.click(button("指定 ffmpeg"));
    await settle();
    expect(within(tools).getByRole("alert")).toHaveTextContent("请选择可执行文件");
    host.dialogAnswers.push("/usr/bin/ffmpeg");
    fireEvent.click(button("指定 ffmpeg"));
    await settle();
    host.resolve("set_tool_path", toolStatus(true));
    await settle();
    expect(within(tools).queryByRole("alert")).not.toBeInTheDocument();
  });

  it("picks a program in Linux words, with no .exe filter, and takes the answer", async () => {
    const h = await open("tools");
    await startUp(toolStatus(false), null);
    expect(button("指定 yt-dlp")).toBeInTheDocument();
    host.dialogAnswers.push("/opt/yt-dlp");
    fireEvent.click(button("指定 yt-dlp"));
    await settle();
    expect(host.dialogCalls.at(-1)).toEqual({
      title: "选择 yt-dlp",
      directory: false,
      multiple: false,
    });
    expect(host.pendingCall("set_tool_path").args).toEqual({ kind: "ytdlp", path: "/opt/yt-dlp" });
    host.resolve("set_tool_path", { ...toolStatus(true), ytdlpPath: "/opt/yt-dlp" });
    await settle();
    expect(h.current.tools?.ytdlpPath).toBe("/opt/yt-dlp");

    host.dialogAnswers.push("/opt/ffmpeg");
    fireEvent.click(button("指定 ffmpeg"));
    await settle();
    expect(host.dialogCalls.at(-1)?.title).toBe("选择 ffmpeg");
  });
});

describe("the one-click set-up", { timeout: 30_000 }, () => {
  it.each([
    ["nothing ready", false, false, "未完成", "一键安装"],
    ["only the tools ready", true, false, "未完成", "继续安装"],
    ["only the voice environment ready", false, true, "未完成", "继续安装"],
    ["everything ready", true, true, "已就绪", null],
  ])("with %s", async (_, toolsReady, voiceReady, status, action) => {
    await open("general");
    await startUp(toolStatus(toolsReady), voiceEnv(voiceReady));
    const setup = card("一键安装");
    expect(within(setup).getByText(status)).toBeInTheDocument();
    if (action) expect(within(setup).getByRole("button", { name: action })).toBeEnabled();
    else expect(within(setup).queryByRole("button")).not.toBeInTheDocument();
    const voiceRow = within(setup).getByText("语音模型").closest("li")!;
    expect(voiceRow).toHaveTextContent(voiceReady ? "已安装 · CPU" : "未安装");
  });

  it("runs only the missing voice step and shows its progress and failure", async () => {
    const h = await open("general");
    await startUp(toolStatus(true), voiceEnv(false));
    fireEvent.click(button("继续安装"));
    await settle();
    expect(host.pending("install_tools")).toHaveLength(0);
    expect(host.pendingCall("install_omnivoice").args).toEqual({ proxy: "" });
    act(() =>
      host.emit("job-progress", {
        phase: "omnivoice",
        percent: 40,
        message: "正在安装 OmniVoice…",
      }),
    );
    expect(screen.getByText("正在安装 OmniVoice…")).toBeInTheDocument();
    expect(button("继续安装")).toBeDisabled();

    host.reject("install_omnivoice", "无法下载安装工具");
    await settle();
    expect(h.current.busy).toBe(false);
    expect(within(card("一键安装")).getByRole("alert")).toHaveTextContent("无法下载安装工具");
  });

  it("reports both failed steps, one per line", async () => {
    await open("general");
    await startUp(toolStatus(false), voiceEnv(false));
    fireEvent.click(button("一键安装"));
    await settle();
    host.reject("install_tools", "无法下载 yt-dlp");
    await settle();
    host.resolve("install_omnivoice", voiceEnv(false));
    await settle();
    const alert = within(card("一键安装")).getByRole("alert");
    expect(alert.textContent).toBe("无法下载 yt-dlp\n语音模型仍未就绪");
    expect(alert.querySelector("span")).toHaveClass("whitespace-pre-wrap");
  });

  it("shows no failure of another page", async () => {
    const h = await open("general");
    await startUp(toolStatus(true), voiceEnv(true));
    // A flow of the studio page failed before the user came here.
    act(() => h.studio.reportError("导出失败", undefined, "studio"));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    act(() => h.studio.reportError("无法读取设置"));
    expect(within(card("一键安装")).getByRole("alert")).toHaveTextContent("无法读取设置");
  });

  it("offers the voice separator as its own step with its download size", async () => {
    const h = await open("voice");
    await startUp(null, voiceEnv(false));
    const separator = card("人声分离");
    expect(within(separator).getByText("未安装")).toHaveAttribute("data-ready", "false");
    expect(separator).toHaveTextContent("安装需要下载约 80.2 MB。请先安装 OmniVoice。");
    expect(within(separator).getByRole("button", { name: "安装人声分离" })).toBeDisabled();

    act(() => h.studio.patch({ omnivoice: voiceEnv(true) }));
    act(() => h.studio.updateSettings({ proxy: "http://127.0.0.1:7890", proxyEnabled: true }));
    fireEvent.click(within(separator).getByRole("button", { name: "安装人声分离" }));
    await settle();
    expect(host.pendingCall("install_separator").args).toEqual({ proxy: "http://127.0.0.1:7890" });
    act(() =>
      host.emit("job-progress", {
        phase: "omnivoice",
        percent: 40,
        message: "正在下载人声分离模型… 32.0 MB",
      }),
    );
    expect(within(separator).getByText("正在安装")).toBeInTheDocument();
    expect(within(card("OmniVoice")).getByRole("button", { name: "检查模型更新" })).toBeDisabled();
    host.resolve("install_separator", voiceEnv(true, "cpu", true));
    await settle();
    expect(within(separator).getByText("已安装")).toHaveAttribute("data-ready", "true");
    expect(within(separator).queryByRole("button")).not.toBeInTheDocument();
    expect(separator).not.toHaveTextContent("下载");
  });

  it("shows what the dubs' cache holds and empties it on 清除缓存, not while a job runs", async () => {
    const h = await open("voice");
    await startUp(null, voiceEnv(true));
    host.resolve("dub_cache_status", { bytes: 3 * 1048576 });
    await settle();
    const cache = card("配音缓存");
    expect(within(cache).getByText("已占用 3.0 MB")).toBeInTheDocument();
    act(() => h.studio.job.set({ busy: true }));
    expect(within(cache).getByRole("button", { name: "清除缓存" })).toBeDisabled();
    act(() => h.studio.job.set({ busy: false }));
    fireEvent.click(within(cache).getByRole("button", { name: "清除缓存" }));
    host.resolve("clear_dub_cache", { freed: 3 * 1048576 });
    await settle();
    expect(within(cache).getByText("已清除 3.0 MB")).toBeInTheDocument();
    expect(within(cache).getByText("空")).toBeInTheDocument();
    expect(within(cache).getByRole("button", { name: "清除缓存" })).toBeDisabled();
  });

  it("names the voice environment's device", async () => {
    await open("voice");
    await startUp(null, voiceEnv(true, "cuda"));
    const omni = card("OmniVoice");
    expect(within(omni).getByText("已安装 · 显卡")).toHaveAttribute("data-ready", "true");
    expect(within(omni).getByText("/home/u/.local/share/korvinta/omnivoice")).toBeInTheDocument();
    expect(button("检查模型更新")).toBeEnabled();
  });
});

describe("download folder and proxy", { timeout: 30_000 }, () => {
  it("tests the typed proxy even with the switch off, and shows the answer", async () => {
    const h = await open("general");
    await startUp(toolStatus(true), voiceEnv(true));
    const proxy = screen.getByRole("textbox", { name: "代理" });
    fireEvent.change(proxy, { target: { value: "   " } });
    expect(button("测试")).toBeDisabled();
    fireEvent.click(screen.getByRole("switch", { name: "使用代理" }));
    expect(h.current.proxyEnabled).toBe(false);
    fireEvent.change(proxy, { target: { value: " socks5://127.0.0.1:1080 " } });
    fireEvent.click(button("测试"));
    await settle();
    expect(host.pendingCall("test_proxy").args).toEqual({ proxy: "socks5://127.0.0.1:1080" });
    expect(button("测试")).toBeDisabled();
    host.resolve("test_proxy", { ok: true, message: "可以连上 YouTube（127.0.0.1:1080）" });
    await settle();
    expect(screen.getByText("可以连上 YouTube（127.0.0.1:1080）")).toHaveAttribute(
      "data-ok",
      "true",
    );

    fireEvent.click(button("测试"));
    host.reject("test_proxy", "代理连不上：超时");
    await settle();
    expect(screen.getByText("代理连不上：超时")).toHaveAttribute("data-ok", "false");
    // A changed proxy makes the answer stale.
    fireEvent.change(proxy, { target: { value: "http://127.0.0.1:7890" } });
    expect(screen.queryByText("代理连不上：超时")).not.toBeInTheDocument();
  });

  it("shows the output folder, the logo or its absence, and keeps everything still while a job runs", async () => {
    const h = await open("general");
    host.resolve("preview_logo", { pngBase64: "AAAA", width: 1, height: 1 });
    await startUp(toolStatus(false), voiceEnv(false));
    expect(screen.getByTitle("/home/u/Videos/Korvinta")).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "默认 Logo" })).toHaveAttribute(
      "src",
      "data:image/png;base64,AAAA",
    );
    fireEvent.click(button("一键安装"));
    await settle();
    expect(h.current.busy).toBe(true);
    for (const name of ["浏览", "测试", "选择", "一键安装"]) expect(button(name)).toBeDisabled();
    expect(screen.getByRole("switch", { name: "使用代理" })).toBeDisabled();
    expect(screen.getByRole("textbox", { name: "代理" })).toBeDisabled();
  });
});

describe("the default logo", { timeout: 30_000 }, () => {
  const preview = (png: string) => ({ pngBase64: png, width: 1, height: 1 });
  const picture = () => within(card("默认 Logo")).queryByRole("img", { name: "默认 Logo" });

  it("shows a logo that cannot be rendered by the logo, over the built-in picture", async () => {
    await open("general");
    host.resolve("preview_logo", preview("BUILTIN"));
    await startUp(toolStatus(false), voiceEnv(false));
    const logo = card("默认 Logo");

    host.dialogAnswers.push("/l/bad.svg");
    fireEvent.click(button("选择"));
    await settle();
    host.reject("preview_logo", "无法解析 SVG：XML parse error");
    await settle();
    expect(within(logo).getByRole("alert")).toHaveTextContent("无法解析 SVG：XML parse error");
    expect(within(card("一键安装")).queryByRole("alert")).not.toBeInTheDocument();
    expect(host.pendingCall("preview_logo").args).toEqual({ path: "" });
    host.resolve("preview_logo", preview("BUILTIN"));
    await settle();
    expect(picture()).toHaveAttribute("src", "data:image/png;base64,BUILTIN");
    expect(within(logo).getByText("内置 logo-norquill.svg")).toBeInTheDocument();

    // Another action's success leaves it; the logo's own success takes it away.
    host.dialogAnswers.push("/home/u/out");
    fireEvent.click(button("浏览"));
    await settle();
    expect(within(logo).getByRole("alert")).toBeInTheDocument();
    host.dialogAnswers.push("/l/good.svg");
    fireEvent.click(button("选择"));
    await settle();
    host.resolve("preview_logo", preview("GOOD"));
    await settle();
    expect(within(logo).queryByRole("alert")).not.toBeInTheDocument();
    expect(picture()).toHaveAttribute("src", "data:image/png;base64,GOOD");
  });

  it("keeps a failure from elsewhere in the one-click card, where the cross closes it", async () => {
    const h = await open("general");
    // jsdom lays nothing out and cannot scroll: what counts is that each new failure asks to be shown.
    const shown = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "scrollIntoView", {
      value: shown,
      configurable: true,
    });
    act(() => h.studio.reportError("下载失败"));
    expect(shown.mock.contexts).toEqual([within(card("一键安装")).getByRole("alert")]);
    expect(shown).toHaveBeenCalledWith({ block: "nearest" });
    act(() => h.studio.reportError("下载又失败了"));
    expect(shown).toHaveBeenCalledTimes(2);
    delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
    expect(within(card("默认 Logo")).queryByRole("alert")).not.toBeInTheDocument();
    const setup = card("一键安装");
    fireEvent.click(within(setup).getByRole("button", { name: "关闭错误" }));
    expect(within(setup).queryByRole("alert")).not.toBeInTheDocument();
    expect(h.current.error).toBeNull();
  });
});

describe("the user voices", { timeout: 30_000 }, () => {
  it("names voices by the count, edits one at a time and records for the draft", async () => {
    const h = await open("voice");
    await startUp(null, voiceEnv(true));
    expect(
      screen.getByText("可保存多条参考录音。配音和文本转语音里都能切换使用。"),
    ).toBeInTheDocument();
    for (let i = 0; i < 3; i++) fireEvent.click(button("添加音色"));
    const names = () =>
      screen
        .getAllByRole("textbox", { name: "音色名称" })
        .map((e) => (e as HTMLInputElement).value);
    expect(names()).toEqual(["我的声音", "我的声音 2", "我的声音 3"]);
    expect(screen.getByText("为「我的声音 3」录音")).toBeInTheDocument();
    expect(button("开始录音")).toBeEnabled();

    const second = h.current.userVoices[1].id;
    fireEvent.click(screen.getAllByRole("button", { name: "删除音色" })[1]);
    fireEvent.click(button("添加音色"));
    expect(names()).toEqual(["我的声音", "我的声音 3", "我的声音 3"]);
    expect(h.current.userVoices.some((v) => v.id === second)).toBe(false);

    fireEvent.click(screen.getAllByRole("button", { name: "编辑" })[0]);
    expect(screen.getByText("为「我的声音」录音")).toBeInTheDocument();
    fireEvent.click(button("填入参考文字"));
    expect(h.current.userVoices[0].refText).toBe(
      "大家好。今天我用平稳清楚的声音，把这段话完整地读出来。",
    );
  });

  it("keeps a voice's name while its box is emptied, and clears file and text together", async () => {
    const h = await open("voice");
    act(() => h.studio.addUserVoice());
    const id = h.current.userVoices[0].id;
    act(() => h.studio.acceptVoiceRef("/samples/voice-sample-1.wav"));
    act(() => h.studio.setUserVoiceRefText(id, "你好"));
    const name = screen.getByRole("textbox", { name: "音色名称" });
    fireEvent.change(name, { target: { value: "" } });
    expect(name).toHaveValue("");
    expect(h.current.userVoices[0].name).toBe("我的声音");
    fireEvent.blur(name);
    expect(name).toHaveValue("我的声音");

    expect(screen.getByText("voice-sample-1.wav")).toBeInTheDocument();
    fireEvent.click(button("清除"));
    expect(h.current.userVoices[0]).toMatchObject({ path: "", refText: "" });
    expect(screen.queryByRole("button", { name: "试听" })).not.toBeInTheDocument();
  });

  it("asks to pick a voice for editing when no voice is the draft", async () => {
    const h = await open("voice");
    act(() => h.studio.addUserVoice());
    act(() => h.studio.setVoiceDraftId(""));
    expect(
      screen.getByText("点选一条音色旁的「编辑」，即可录音或更换参考音频。"),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "开始录音" })).not.toBeInTheDocument();
  });
});

describe("the account section", { timeout: 30_000 }, () => {
  const alice = accountStatus({
    state: "active",
    user: { name: "", email: "alice@example.com", image: null },
    usageUsed: 1_234_567,
    usageLimit: 2_000_000,
    usageTopUp: 500,
  });

  it("is empty before the first status, and the usage card asks to sign in", async () => {
    await open("account");
    expect(screen.queryByRole("region", { name: "诺奎网账户" })).not.toBeInTheDocument();
    expect(screen.getByText("登录后可查看本月用量。")).toBeInTheDocument();
    expect(host.callsOf("account_status")).toHaveLength(1);
  });

  it("follows a browser sign-in through the store's answers and events", async () => {
    await open("account");
    host.resolve("account_status", accountStatus());
    await settle();
    fireEvent.click(button("登录"));
    host.resolve("account_login_start", accountStatus({ signingIn: true, signInConnecting: true }));
    await settle();
    expect(screen.getByText("正在连接 诺奎网…")).toBeInTheDocument();
    expect(button("再次打开登录页")).toBeDisabled();
    expect(screen.queryByRole("button", { name: "登录" })).not.toBeInTheDocument();

    act(() => host.emit("account-changed", accountStatus({ signingIn: true })));
    expect(screen.getByText("请在浏览器中确认登录…")).toBeInTheDocument();
    fireEvent.click(button("再次打开登录页"));
    expect(host.callsOf("account_login_reopen")).toHaveLength(1);

    act(() => host.emit("account-changed", alice));
    const account = card("诺奎网账户");
    expect(within(account).getByText("—")).toBeInTheDocument();
    expect(within(account).getByText("1,234,567 / 2,000,000 Token")).toBeInTheDocument();
    expect(within(account).getByText("500 Token")).toBeInTheDocument();
    // Signed in: the usage card reads this month's figures once.
    expect(host.callsOf("account_usage")).toHaveLength(1);
    expect(screen.getByText("1.23M / 2M（62%）")).toBeInTheDocument();
    host.resolve("account_usage", {
      month: "2026-03",
      used: 895,
      limit: 1000,
      included: 1000,
      topUp: 0,
    });
    await settle();
    expect(screen.getByText("AI 用量 · 2026-03")).toBeInTheDocument();
    expect(screen.getByText("895 / 1000（90%）")).toBeInTheDocument();
    expect(document.querySelector('[data-slot="usage-bar"]')).toHaveAttribute(
      "data-warning",
      "true",
    );
    expect(screen.getByText("月度包含 1000 · 共用加油包余额 0")).toBeInTheDocument();

    act(() => host.emit("account-changed", accountStatus()));
    expect(button("登录")).toBeInTheDocument();
    expect(screen.getByText("登录后可查看本月用量。")).toBeInTheDocument();
  });

  it("shows a failed sign-in's message, and the back end's error in its place", async () => {
    await open("account");
    host.resolve("account_status", accountStatus());
    await settle();
    fireEvent.click(button("登录"));
    host.reject("account_login_start", { code: "BROWSER", message: "无法打开浏览器" });
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("无法打开浏览器");
    act(() => host.emit("account-changed", accountStatus({ error: "登录已过期" })));
    expect(screen.getByRole("alert")).toHaveTextContent("登录已过期");
  });

  it("drops an earlier sign-in failure when a new sign-in starts and when one succeeds", async () => {
    await open("account");
    host.resolve("account_status", accountStatus());
    await settle();
    const failSignIn = async () => {
      fireEvent.click(button("登录"));
      host.reject("account_login_start", { code: "SERVER", message: "返回了无法解析的响应" });
      await settle();
      expect(screen.getByRole("alert")).toHaveTextContent("返回了无法解析的响应");
    };
    await failSignIn();
    fireEvent.click(button("登录"));
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    host.resolve("account_login_start", accountStatus({ signingIn: true, signInConnecting: true }));
    await settle();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    act(() => host.emit("account-changed", accountStatus()));

    // A sign-in that completes without a new click (an earlier one finishing).
    await failSignIn();
    act(() => host.emit("account-changed", alice));
    expect(within(card("诺奎网账户")).getByText("alice@example.com")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("never shows the failure of a sign-in that was cancelled before its start request ended", async () => {
    await open("account");
    host.resolve("account_status", accountStatus());
    await settle();
    // 登录 → 取消 → 登录, while the service does not answer the first start.
    fireEvent.click(button("登录"));
    act(() =>
      host.emit("account-changed", accountStatus({ signingIn: true, signInConnecting: true })),
    );
    fireEvent.click(button("取消"));
    host.resolve("account_login_cancel", accountStatus());
    await settle();
    fireEvent.click(button("登录"));
    host.resolve("account_login_start", accountStatus({ signingIn: true }), 1);
    await settle();
    expect(screen.getByText("请在浏览器中确认登录…")).toBeInTheDocument();
    // The first start request times out at last.
    host.reject("account_login_start", {
      code: "NETWORK_ERROR",
      message: "无法连接 诺奎网：Operation timed out after 20000 milliseconds",
    });
    await settle();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByText("请在浏览器中确认登录…")).toBeInTheDocument();
    fireEvent.click(button("取消"));
    host.resolve("account_login_cancel", accountStatus());
    await settle();
    expect(button("登录")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("refreshes the usage on demand and keeps the last figures after a failure", async () => {
    await open("account");
    host.resolve("account_status", alice);
    await settle();
    host.resolve("account_usage", {
      month: "2026-03",
      used: 100,
      limit: 1000,
      included: 1000,
      topUp: 5,
    });
    await settle();
    fireEvent.click(button("刷新"));
    expect(button("加载中…")).toBeDisabled();
    host.reject("account_usage", { code: "SESSION_EXPIRED", message: "请先登录后查看用量。" });
    await settle();
    expect(button("刷新")).toBeEnabled();
    expect(screen.getByText("请先登录后查看用量。")).toBeInTheDocument();
    expect(screen.getByText("100 / 1000（10%）")).toBeInTheDocument();
  });
});

describe("the AI service card", { timeout: 30_000 }, () => {
  const fresh: AiServiceStatus = {
    mode: "own",
    baseUrl: "",
    model: "",
    chunkChars: 3500,
    hasKey: false,
    keyHint: "",
    accountBuiltIn: false,
  };
  const saved: AiServiceStatus = {
    ...fresh,
    baseUrl: "https://api.deepseek.com/v1",
    model: "deepseek-chat",
    hasKey: true,
    keyHint: "ab12",
  };
  const field = (name: string) => within(card("AI 服务")).getByLabelText(name);

  async function openWith(status: AiServiceStatus): Promise<StudioHarness> {
    const harness = await open("account");
    host.resolve("ai_service_status", status);
    host.resolve("account_status", accountStatus());
    await settle();
    return harness;
  }

  it("offers the own service first without an account service, and saves it with its key", async () => {
    await openWith(fresh);
    const ai = card("AI 服务");
    const choices = within(ai).getAllByRole("button", { pressed: true });
    expect(choices.map((b) => b.textContent)).toEqual(["自己的服务（OpenAI 兼容）"]);
    expect(within(ai).getAllByRole("button")[0]).toHaveTextContent("自己的服务（OpenAI 兼容）");
    expect(button("保存")).toBeDisabled();
    expect(field("API Key")).toHaveAttribute("type", "password");
    expect(field("API Key")).toHaveAttribute("placeholder", "本机的服务（如 Ollama）可以不填");
    expect(within(card("诺奎网账户")).getByText("AI 整理使用：自己的服务（尚未填写地址和模型）"));

    fireEvent.change(field("服务地址"), { target: { value: " https://api.deepseek.com/v1 " } });
    fireEvent.change(field("API Key"), { target: { value: "sk-secret-ab12" } });
    fireEvent.change(field("模型"), { target: { value: "deepseek-chat" } });
    fireEvent.click(button("保存"));
    expect(host.pendingCall("save_ai_service").args).toEqual({
      service: {
        mode: "own",
        baseUrl: "https://api.deepseek.com/v1",
        model: "deepseek-chat",
        chunkChars: 3500,
        apiKey: "sk-secret-ab12",
      },
    });
    host.resolve("save_ai_service", saved);
    await settle();
    // The typed key is gone from the page; only its end is shown.
    expect(field("API Key")).toHaveValue("");
    expect(field("API Key")).toHaveAttribute("placeholder", "已保存 ••••ab12");
    expect(screen.getByText("已保存")).toHaveAttribute("data-ok", "true");
    expect(within(card("诺奎网账户")).getByText("AI 整理使用：自己的服务 · deepseek-chat"));

    // The saved service's models are offered beside the model field.
    host.resolve("list_ai_models", ["deepseek-chat", "deepseek-reasoner"]);
    await settle();
    const offered = within(card("AI 服务")).getByRole("combobox", { name: "可用模型" });
    expect(
      within(offered)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["选择可用模型…", "deepseek-reasoner"]);
    fireEvent.change(offered, { target: { value: "deepseek-reasoner" } });
    expect(field("模型")).toHaveValue("deepseek-reasoner");
    expect(button("保存")).toBeEnabled();
  });

  it("clears the stored key, tests the saved service and shows its answer or error in place", async () => {
    await openWith(saved);
    host.resolve("list_ai_models", []);
    fireEvent.click(button("清除"));
    expect(field("API Key")).toHaveAttribute("placeholder", "保存后删除已保存的 API Key");
    // 测试连接 saves what was changed first.
    fireEvent.click(button("测试连接"));
    expect(host.pendingCall("save_ai_service").args).toMatchObject({ service: { apiKey: "" } });
    host.resolve("save_ai_service", { ...saved, hasKey: false, keyHint: "" });
    await settle();
    expect(host.pendingCall("test_ai_service").args).toEqual({});
    expect(button("测试连接")).toBeDisabled();
    host.resolve("test_ai_service", { model: "deepseek-chat", reply: "各位早上好。" });
    await settle();
    expect(screen.getByText("连接成功：模型 deepseek-chat 回复「各位早上好。」")).toHaveAttribute(
      "data-ok",
      "true",
    );

    // Nothing changed: the test goes without a save, and its failure is said where it was asked.
    fireEvent.click(button("测试连接"));
    await settle();
    expect(host.pending("save_ai_service")).toHaveLength(0);
    host.reject("test_ai_service", "AI 服务需要 API Key（401），请在设置里填写");
    await settle();
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent(
      "AI 服务需要 API Key（401），请在设置里填写",
    );

    // A save the back end refuses shows its text, and nothing is tested.
    fireEvent.change(field("服务地址"), { target: { value: "http://10.0.0.5:11434/v1" } });
    fireEvent.change(field("API Key"), { target: { value: "sk-x" } });
    fireEvent.click(button("测试连接"));
    host.reject("save_ai_service", "API Key 不能通过未加密的 http:// 发给其他电脑");
    await settle();
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent(
      "API Key 不能通过未加密的 http:// 发给其他电脑",
    );
    expect(host.callsOf("test_ai_service")).toHaveLength(2);

    // A weight that is no whole number is refused before anything is sent.
    fireEvent.change(field("每段字数"), { target: { value: "3k" } });
    fireEvent.click(button("保存"));
    expect(host.callsOf("save_ai_service")).toHaveLength(2);
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent(
      "每段字数需要填写整数，例如 3500",
    );
  });

  it("lets a test that waits on a slow service be stopped, and drops its late answer", async () => {
    await openWith(saved);
    host.resolve("list_ai_models", []);
    fireEvent.click(button("测试连接"));
    await settle();
    expect(button("测试连接")).toBeDisabled();
    expect(screen.getByText("正在等待 AI 服务回复，最多 30 秒")).toBeInTheDocument();
    fireEvent.click(button("停止"));
    expect(button("测试连接")).toBeEnabled();
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent("已停止测试");
    expect(within(card("AI 服务")).queryByRole("button", { name: "停止" })).toBeNull();
    // The stopped test's answer comes after all: it is no longer wanted.
    host.resolve("test_ai_service", { model: "deepseek-chat", reply: "各位早上好。" });
    await settle();
    expect(screen.queryByText(/连接成功/)).toBeNull();
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent("已停止测试");

    // A new test counts again.
    fireEvent.click(button("测试连接"));
    await settle();
    host.resolve("test_ai_service", { model: "deepseek-chat", reply: "各位早上好。" });
    await settle();
    expect(
      screen.getByText("连接成功：模型 deepseek-chat 回复「各位早上好。」"),
    ).toBeInTheDocument();

    // An edit of the form while a test runs gives it up as well: what it
    // tries is no longer what the form says, and its answer is not shown.
    fireEvent.click(button("测试连接"));
    await settle();
    expect(screen.getByText("正在等待 AI 服务回复，最多 30 秒")).toBeInTheDocument();
    fireEvent.change(field("模型"), { target: { value: "deepseek-reasoner" } });
    expect(screen.queryByText("正在等待 AI 服务回复，最多 30 秒")).toBeNull();
    expect(button("测试连接")).toBeEnabled();
    host.resolve("test_ai_service", { model: "deepseek-chat", reply: "各位早上好。" });
    await settle();
    expect(screen.queryByText(/连接成功/)).toBeNull();
    expect(within(card("AI 服务")).queryByRole("alert")).toBeNull();
  });

  it("keeps a test's wait and then its result when the section is left and shown again", async () => {
    const { studio } = await openWith(saved);
    host.resolve("list_ai_models", []);
    const wait = "正在等待 AI 服务回复，最多 30 秒";
    const leaveAndComeBack = async (answer?: () => void) => {
      act(() => studio.openSettings("general"));
      await settle();
      expect(screen.queryByText(wait)).toBeNull();
      answer?.();
      await settle();
      act(() => studio.openSettings("account"));
      host.resolve("ai_service_status", saved);
      await settle();
      host.resolve("list_ai_models", []);
      await settle();
    };

    fireEvent.click(button("测试连接"));
    await settle();
    expect(screen.getByText(wait)).toBeInTheDocument();
    // Back while the service is still being tried: the wait, and the way to stop it.
    await leaveAndComeBack();
    expect(screen.getByText(wait)).toBeInTheDocument();
    expect(button("测试连接")).toBeDisabled();
    expect(button("停止")).toBeEnabled();
    // The answer comes while the user is elsewhere: it is there on coming back.
    await leaveAndComeBack(() =>
      host.resolve("test_ai_service", { model: "deepseek-chat", reply: "各位早上好。" }),
    );
    expect(screen.queryByText(wait)).toBeNull();
    expect(screen.getByText("连接成功：模型 deepseek-chat 回复「各位早上好。」")).toHaveAttribute(
      "data-ok",
      "true",
    );
    expect(button("测试连接")).toBeEnabled();
    expect(host.callsOf("test_ai_service")).toHaveLength(1);

    // A failure, too; and an edit of the form then clears it.
    fireEvent.click(button("测试连接"));
    await settle();
    await leaveAndComeBack(() =>
      host.reject("test_ai_service", "AI 服务 30 秒内没有回复，已停止测试。"),
    );
    expect(within(card("AI 服务")).getByRole("alert")).toHaveTextContent("AI 服务 30 秒内没有回复");
    fireEvent.change(field("模型"), { target: { value: "deepseek-reasoner" } });
    expect(within(card("AI 服务")).queryByRole("alert")).toBeNull();
  });

  it("on the account service shows no own fields and says the account is needed", async () => {
    await openWith({ ...fresh, mode: "account", accountBuiltIn: true });
    const ai = card("AI 服务");
    expect(within(ai).getAllByRole("button")[0]).toHaveTextContent("账号服务");
    expect(within(ai).queryByLabelText("服务地址")).not.toBeInTheDocument();
    expect(
      within(ai).getByText("使用诺奎网账户的 AI 额度，需要先在下面登录。"),
    ).toBeInTheDocument();
    expect(within(card("诺奎网账户")).getByText("AI 整理使用：账号服务")).toBeInTheDocument();
    expect(host.callsOf("list_ai_models")).toHaveLength(0);
    fireEvent.click(within(ai).getByRole("button", { name: "自己的服务（OpenAI 兼容）" }));
    expect(field("服务地址")).toHaveValue("");
  });

  it("sends the proxy in use with the test and the model list", async () => {
    window.localStorage.setItem(
      "korvinta:settings",
      JSON.stringify({ proxyEnabled: true, proxy: " http://127.0.0.1:7890 " }),
    );
    await openWith(saved);
    expect(host.pendingCall("list_ai_models").args).toEqual({ proxy: "http://127.0.0.1:7890" });
    fireEvent.click(button("测试连接"));
    await settle();
    expect(host.pendingCall("test_ai_service").args).toEqual({ proxy: "http://127.0.0.1:7890" });
  });
});
