import { describe, expect, it, vi } from "vitest";

import type { AccountStatus } from "@/lib/types";
import { ACCOUNT_POLL_MS, createAccountStore, type AccountCommands } from "@/state/account";

import { accountStatus } from "./accountFixtures";

function fakeCommands() {
  const pending: Record<string, { resolve(v: unknown): void; reject(e: unknown): void }[]> = {};
  const call =
    (name: string) =>
    (..._args: unknown[]) =>
      new Promise((resolve, reject) => (pending[name] ??= []).push({ resolve, reject }));
  const commands = {
    accountStatus: vi.fn(call("status")),
    accountLoginStart: vi.fn(call("start")),
    accountLoginReopen: vi.fn(call("reopen")),
    accountLoginCancel: vi.fn(call("cancel")),
    accountLogout: vi.fn(call("logout")),
    accountOpenPage: vi.fn(call("open")),
    accountUsage: vi.fn(call("usage")),
  } as unknown as AccountCommands & Record<string, ReturnType<typeof vi.fn>>;
  const answer = async (name: string, value: unknown) => {
    pending[name].shift()!.resolve(value);
    await Promise.resolve();
    await Promise.resolve();
  };
  const fail = async (name: string, reason: unknown) => {
    pending[name].shift()!.reject(reason);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { commands, answer, fail };
}

function makeStore(available = true) {
  const fake = fakeCommands();
  let event: ((s: AccountStatus) => void) | null = null;
  const timers: { fn: () => void; ms: number }[] = [];
  const store = createAccountStore({
    commands: fake.commands,
    listen: (handler) => {
      event = handler;
      return () => {};
    },
    available: () => available,
    setInterval: (fn, ms) => timers.push({ fn, ms }),
  });
  return { store, ...fake, timers, emit: (s: AccountStatus) => event?.(s) };
}

describe("the account store", () => {
  const alice = accountStatus({
    state: "active",
    user: { name: "Alice", email: "a@x", image: null },
  });

  it("starts on the first subscription only: one status call, a 60 s poll and the event", async () => {
    const t = makeStore();
    expect(t.commands.accountStatus).not.toHaveBeenCalled();
    const heard = vi.fn();
    t.store.subscribeAccount(heard);
    t.store.subscribeAccount(() => {});
    expect(t.commands.accountStatus).toHaveBeenCalledTimes(1);
    expect(t.timers).toHaveLength(1);
    expect(t.timers[0].ms).toBe(ACCOUNT_POLL_MS);
    expect(t.store.getSnapshot()).toBeNull();

    await t.answer("status", alice);
    expect(t.store.getSnapshot()).toBe(alice);
    expect(heard).toHaveBeenCalledTimes(1);

    // The poll asks again; a failed poll keeps the snapshot.
    t.timers[0].fn();
    await t.fail("status", { code: "NETWORK_ERROR", message: "无法连接" });
    expect(t.store.getSnapshot()).toBe(alice);
    expect(heard).toHaveBeenCalledTimes(1);

    const signedOut = accountStatus();
    t.emit(signedOut);
    expect(t.store.getSnapshot()).toBe(signedOut);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("asks nothing outside the desktop window", () => {
    const t = makeStore(false);
    t.store.subscribeAccount(() => {});
    expect(t.commands.accountStatus).not.toHaveBeenCalled();
    expect(t.timers).toHaveLength(0);
  });

  it("stops telling a listener that unsubscribed", async () => {
    const t = makeStore();
    const heard = vi.fn();
    const stop = t.store.subscribeAccount(heard);
    stop();
    await t.answer("status", alice);
    expect(heard).not.toHaveBeenCalled();
    expect(t.store.getSnapshot()).toBe(alice);
  });

  it.each([
    ["startSignIn", "start"],
    ["cancelSignIn", "cancel"],
    ["signOut", "logout"],
  ] as const)("%s puts its answer in the snapshot", async (operation, command) => {
    const t = makeStore();
    t.store.subscribeAccount(() => {});
    const answer = accountStatus({
      signingIn: operation === "startSignIn",
      signInConnecting: true,
    });
    const done = t.store[operation]();
    await t.answer(command, answer);
    await expect(done).resolves.toBe(answer);
    expect(t.store.getSnapshot()).toBe(answer);
  });

  it("leaves the snapshot to reopening, the account pages and the usage, and passes their rejections on", async () => {
    const t = makeStore();
    t.store.subscribeAccount(() => {});
    await t.answer("status", alice);
    const reopen = t.store.reopenSignIn();
    await t.answer("reopen", null);
    await reopen;
    const open = t.store.openAccountPage("ai-usage");
    expect(t.commands.accountOpenPage).toHaveBeenCalledWith("ai-usage");
    await t.fail("open", { code: "BROWSER", message: "无法打开浏览器" });
    await expect(open).rejects.toEqual({ code: "BROWSER", message: "无法打开浏览器" });
    const usage = t.store.readAccountUsage();
    const record = { month: "2026-03", used: 1, limit: 2, included: 2, topUp: 0 };
    await t.answer("usage", record);
    await expect(usage).resolves.toBe(record);
    expect(t.store.getSnapshot()).toBe(alice);
  });

  // The user pressed 取消 or 登录 again while the start request still ran;
  // the back end ends that attempt quietly, and its late answer changes nothing.
  it.each<[string, (t: ReturnType<typeof makeStore>) => void, "answer" | "fail"]>([
    ["cancelled, then failing", (t) => void t.store.cancelSignIn(), "fail"],
    ["cancelled, then answering", (t) => void t.store.cancelSignIn(), "answer"],
    ["replaced by a new start, then failing", (t) => void t.store.startSignIn(), "fail"],
    ["replaced by a new start, then answering", (t) => void t.store.startSignIn(), "answer"],
  ])("drops the late answer of a sign-in %s", async (_, leave, outcome) => {
    const t = makeStore();
    t.store.subscribeAccount(() => {});
    const left = t.store.startSignIn();
    leave(t);
    const current = accountStatus({ signingIn: true });
    t.emit(current);
    if (outcome === "fail") {
      await t.fail("start", {
        code: "NETWORK_ERROR",
        message: "无法连接 诺奎网：Operation timed out",
      });
    } else {
      await t.answer("start", accountStatus({ signingIn: true, signInConnecting: true }));
    }
    await expect(left).resolves.toBeNull();
    expect(t.store.getSnapshot()).toBe(current);
  });

  it("still passes on the failure of the attempt started after a cancel", async () => {
    const t = makeStore();
    t.store.subscribeAccount(() => {});
    const left = t.store.startSignIn();
    const cancelled = t.store.cancelSignIn();
    await t.answer("cancel", accountStatus());
    await cancelled;
    const again = t.store.startSignIn();
    await t.fail("start", { code: "NETWORK_ERROR", message: "第一次的超时" });
    await t.fail("start", { code: "BROWSER", message: "无法打开浏览器" });
    await expect(left).resolves.toBeNull();
    await expect(again).rejects.toEqual({ code: "BROWSER", message: "无法打开浏览器" });
  });

  it("keeps the later of a crossing command answer and event", async () => {
    const t = makeStore();
    t.store.subscribeAccount(() => {});
    const started = t.store.startSignIn();
    const waiting = accountStatus({ signingIn: true, signInConnecting: false });
    t.emit(waiting);
    await t.answer("start", accountStatus({ signingIn: true, signInConnecting: true }));
    await started;
    expect(t.store.getSnapshot()?.signInConnecting).toBe(true);
    t.emit(alice);
    expect(t.store.getSnapshot()).toBe(alice);
  });
});
